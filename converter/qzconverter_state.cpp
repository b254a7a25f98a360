#include "converter/qzconverter_state.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "base/qzwork_pool.h"
#include "converter/qzsource_names.h"

namespace {

struct unused_textures {
    std::mutex lock;
    vecn<qzunused_texture> entries;
};

// Built on first use so that an append from a static initialiser finds it.
unused_textures& UnusedTextures()
{
    static unused_textures list;
    return list;
}

void LogText(bool is_error, const qzhashedname& format, const char16_t* units, uint64_t count)
{
    qzlogargs args;
    args.AddUtf8(units, count);
    LogMessage(is_error, kTagConverter, format, args);
}

qzwork_pool* run_pool = nullptr;

}  // namespace

void SetRunPool(qzwork_pool* pool)
{
    run_pool = pool;
}

qzwork_pool* RunPool()
{
    return run_pool;
}

qzconversion_context ConverterContext(uint32_t verbose_mode)
{
    qzconversion_context context;
    context.counters = &converter_counters;
    context.verbose_mode = verbose_mode;
    context.add_unused_texture = &AddUnusedTexture;
    context.memory_budget = &ConverterMemoryBudget();
    if (run_pool)
        context.run_tasks = run_pool->Runner();
    return context;
}

uint64_t MemoryBudgetFromEnvironment(const char* megabytes)
{
    if (megabytes != nullptr) {
        char* end = nullptr;
        const unsigned long long mb = std::strtoull(megabytes, &end, 10);
        if (end != megabytes && *end == 0 && mb > 0 && mb < (uint64_t(1) << 40))
            return uint64_t(mb) << 20;
    }
    return DefaultMemoryBudget();
}

qzmemory_budget& ConverterMemoryBudget()
{
    static qzmemory_budget budget(MemoryBudgetFromEnvironment(std::getenv(kMemoryBudgetVariable)));
    return budget;
}

void AddUnusedTexture(const qzstring& name, const qzpath& folder)
{
    unused_textures& list = UnusedTextures();
    std::lock_guard<std::mutex> guard(list.lock);
    // A handful of entries in a run that reports them at all: a walk is cheap.
    for (const qzunused_texture& entry : list.entries) {
        if (entry.name == name && entry.folder == folder)
            return;
    }
    list.entries.Push(qzunused_texture{name, folder});
}

const vecn<qzunused_texture>& GetUnusedTextures()
{
    return UnusedTextures().entries;
}

void LogConverterInfo(const qzhashedname& format)
{
    LogMessage(false, kTagConverter, format);
}

void LogConverterInfoText(const qzhashedname& format, const qzstring& text)
{
    LogText(false, format, text.Data(), text.Length());
}
void LogConverterInfoText(const qzhashedname& format, const qzpath& text)
{
    LogText(false, format, text.Data(), text.Length());
}
void LogConverterErrorText(const qzhashedname& format, const qzstring& text)
{
    LogText(true, format, text.Data(), text.Length());
}
void LogConverterErrorText(const qzhashedname& format, const qzpath& text)
{
    LogText(true, format, text.Data(), text.Length());
}

uint32_t ReportConverterError(const qzhashedname& format, const qzlogargs& args)
{
    return ReportError(ConverterContext(), kTagConverter, format, args);
}
uint32_t ReportConverterError(const qzhashedname& format, const qzstring& text)
{
    qzlogargs args;
    args.AddPath(text);
    return ReportConverterError(format, args);
}
uint32_t ReportConverterError(const qzhashedname& format, const qzpath& text)
{
    qzlogargs args;
    args.AddPath(text);
    return ReportConverterError(format, args);
}

uint32_t ReportOutOfMemory(const qzpath& subject)
{
    return ReportConverterError("(out of memory converting '%s'. errors=%u)\n", subject);
}

bool ConvertOnRunPool(const qzpath& source, const std::function<bool()>& convert)
{
    // Caught on the thread that converts: what the conversion held is
    // released by the time the line is logged.
    const auto guarded = [&] {
        try {
            return convert();
        } catch (const std::bad_alloc&) {
            ReportOutOfMemory(source);
            return false;
        }
    };
    qzwork_pool* pool = RunPool();
    if (pool == nullptr || pool->OnOwnThread())
        return guarded();
    bool converted = false;
    pool->RunJobs(
        1,
        [&](uint32_t) {
            const int64_t size = qzsysfile::GetFileSize(source);
            return size > 0 ? uint64_t(size) : 0;
        },
        [&](uint32_t) { converted = guarded(); });
    return converted;
}

namespace {

struct qzcreated_folders {
    std::mutex lock;
    std::set<std::u16string> paths;
};

qzcreated_folders& CreatedFolders()
{
    static qzcreated_folders folders;
    return folders;
}

std::u16string FolderKey(const qzpath& folder)
{
    std::u16string key(folder.Data(), folder.Length());
    while (key.size() > 1 && key.back() == u'/')
        key.pop_back();
    return key;
}

}  // namespace

void NoteCreatedFolder(const qzpath& folder)
{
    qzcreated_folders& f = CreatedFolders();
    std::lock_guard<std::mutex> guard(f.lock);
    f.paths.insert(FolderKey(folder));
}

bool WasCreatedByRun(const qzpath& folder)
{
    qzcreated_folders& f = CreatedFolders();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.paths.count(FolderKey(folder)) != 0;
}

namespace {

// A claimed file: who claimed it, and by which path.
struct qzrun_file_claim {
    qzpath claimant;
    qzpath path;
};

struct qzrun_file_claims {
    std::mutex lock;
    std::map<std::u16string, qzrun_file_claim> claims;
};

qzrun_file_claims& RunFileClaims()
{
    static qzrun_file_claims claims;
    return claims;
}

// The key of a file by its folder's identity and its name (ASCII case
// folded); false when the folder does not exist (yet). '\0' starts it,
// which no path holds: it never meets a lexical key.
bool IdentityKey(const qzpath& path, const qzpath& lexical, std::u16string& key)
{
    qzsysfile::qzfolder_id id{};
    const qzpath folder = path.GetFolder();
    if (!qzsysfile::GetFolderId(folder.IsEmpty() ? qzpath("./") : folder, id))
        return false;
    const std::u16string_view view = lexical.View();
    const size_t slash = view.rfind(u'/');
    key.assign(1, u'\0');
    for (const uint64_t part : {id.device, id.inode}) {
        for (int shift = 0; shift < 64; shift += 16)
            key.push_back(static_cast<char16_t>(part >> shift));
    }
    key.append(slash == std::u16string_view::npos ? view : view.substr(slash + 1));
    return true;
}

// The keys one file is claimed under: the path read lexically (a folder the
// run makes later has no identity yet) and, when its folder exists, that
// folder's identity with the name: a link, a second spelling or ".." that
// reaches the same folder reaches the same file. Names ignore ASCII case,
// as the file layer matches them.
std::vector<std::u16string> ClaimKeys(const qzpath& path)
{
    const qzpath lexical = LexicalPathKey(path);
    std::vector<std::u16string> keys{std::u16string(lexical.View())};
    std::u16string identity;
    if (IdentityKey(path, lexical, identity))
        keys.push_back(std::move(identity));
    return keys;
}

// The claim held under key, or null. A folder removed since its files were
// claimed can leave its identity to a new folder (the system reuses inode
// numbers): a claim by identity whose path no longer reaches that folder
// holds nothing and goes. Called with the table locked.
const qzrun_file_claim* HeldClaim(qzrun_file_claims& table, const std::u16string& key)
{
    const auto it = table.claims.find(key);
    if (it == table.claims.end())
        return nullptr;
    std::u16string now;
    if (key[0] == u'\0' && !(IdentityKey(it->second.path, LexicalPathKey(it->second.path), now) && now == key)) {
        table.claims.erase(it);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

bool ClaimRunFiles(const vecn<qzpath>& paths, const qzpath& claimant, qzpath& owner, qzpath& held)
{
    std::vector<std::vector<std::u16string>> keys;
    keys.reserve(paths.Count());
    for (const qzpath& path : paths)
        keys.push_back(ClaimKeys(path));
    qzrun_file_claims& table = RunFileClaims();
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (const std::u16string& key : keys[i]) {
            const qzrun_file_claim* claim = HeldClaim(table, key);
            if (claim != nullptr && !(claim->claimant == claimant)) {
                owner = claim->claimant;
                held = paths[i];
                return false;
            }
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        for (const std::u16string& key : keys[i])
            table.claims[key] = qzrun_file_claim{claimant, paths[i]};
    }
    return true;
}

bool ClaimRunFile(const qzpath& path, const qzpath& claimant, qzpath& owner)
{
    vecn<qzpath> paths;
    paths.Push(path);
    qzpath held;
    return ClaimRunFiles(paths, claimant, owner, held);
}

bool FindRunFileClaim(const qzpath& path, qzpath& owner)
{
    const std::vector<std::u16string> keys = ClaimKeys(path);
    qzrun_file_claims& table = RunFileClaims();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const std::u16string& key : keys) {
        if (const qzrun_file_claim* claim = HeldClaim(table, key)) {
            owner = claim->claimant;
            return true;
        }
    }
    return false;
}

void ResetRunStateForTest()
{
    for (std::atomic<uint32_t>* counter :
         {&converter_counters.errors, &converter_counters.copied_files, &converter_counters.textures,
          &converter_counters.sounds, &converter_counters.geometries})
        counter->store(0, std::memory_order_relaxed);
    {
        unused_textures& list = UnusedTextures();
        std::lock_guard<std::mutex> guard(list.lock);
        list.entries.Clear();
    }
    {
        qzcreated_folders& folders = CreatedFolders();
        std::lock_guard<std::mutex> guard(folders.lock);
        folders.paths.clear();
    }
    {
        qzrun_file_claims& claims = RunFileClaims();
        std::lock_guard<std::mutex> guard(claims.lock);
        claims.claims.clear();
    }
    ForgetNamedListingFailures();
    SetRunPool(nullptr);
    LogSetFilePath(kDefaultLogFile);
}
