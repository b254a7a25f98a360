#include "converter/qzconverter_state.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "base/qzwork_pool.h"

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

struct qzrun_file_claims {
    std::mutex lock;
    std::map<std::u16string, qzpath> claims;
};

qzrun_file_claims& RunFileClaims()
{
    static qzrun_file_claims claims;
    return claims;
}

std::u16string ClaimKey(const qzpath& path)
{
    std::u16string key(path.Data(), path.Length());
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    }
    return key;
}

}  // namespace

bool ClaimRunFile(const qzpath& path, const qzpath& claimant, qzpath& owner)
{
    qzrun_file_claims& table = RunFileClaims();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto [it, first] = table.claims.emplace(ClaimKey(path), claimant);
    if (!first && !(it->second == claimant)) {
        owner = it->second;
        return false;
    }
    return true;
}

bool FindRunFileClaim(const qzpath& path, qzpath& owner)
{
    qzrun_file_claims& table = RunFileClaims();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.claims.find(ClaimKey(path));
    if (it == table.claims.end())
        return false;
    owner = it->second;
    return true;
}
