#pragma once
// Runs the converter program on a fixture tree: the built executable when it
// lies beside the test folder (or $QZ_CONVERTER_EXE names it), otherwise the
// same entry point in a forked child. Either way the run has its own process,
// working folder, counters and log, and no descriptor of the test process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "converter/qzconverter_main.h"
#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "tests/support/little_memory.h"
#include "tests/support/unprivileged.h"

namespace qztest {

// Appends a folder pair reading `input` (a path as the run sees it) into
// `output` below the base output folder, of the given file types.
inline qz_config_folderpair& AddFolderPair(qz_config& c, const std::string& input, const std::string& output,
                                           std::initializer_list<const char*> types, const char* type = "default")
{
    qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
    p.input_folder = qzstring(input.c_str());
    p.output_folder = qzstring(output.c_str());
    p.type = qzstring(type);
    for (const char* t : types)
        p.file_types.Push(qzstring(t));
    return p;
}

struct converter_result {
    int exit_code = -1;
    std::string output;  // what the program printed
};

inline std::string ConverterExecutable()
{
    if (const char* env = std::getenv("QZ_CONVERTER_EXE"))
        return env;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const std::filesystem::path exe = self.parent_path().parent_path() / "content_converter";
    return std::filesystem::exists(exe, ec) ? exe.string() : std::string();
}

// What a run's own process is given besides its arguments. With
// `address_space`, the run's address space may not grow beyond that many
// bytes (as "ulimit -v" sets it; the forked entry point counts them from the
// address space it starts with); with `open_files`, the run may hold no more
// descriptors than that (as "ulimit -n" sets it); with `file_size`, no file
// it writes may grow beyond that many bytes (as "ulimit -f" sets it). With
// `watchdog_seconds`, a run still going after that many seconds is ended by
// SIGALRM (exit_code stays -1): a run that hangs fails its test instead of
// holding the suite up. With `prepare`, called in the child before the run,
// the run is always the entry point in the forked child (never the
// executable), so that what prepare sets (a test hook) holds for it. With
// `started`, called in the test's process with the run's process id as soon
// as it is forked (to stop and continue it, say).
struct converter_process {
    uint64_t address_space = 0;
    unsigned watchdog_seconds = 0;
    uint64_t open_files = 0;
    uint64_t file_size = 0;
    std::function<void()> prepare;
    std::function<void(pid_t)> started;
};

// Closes every descriptor above standard error (in a child before exec).
inline void CloseDescriptorsAbove2()
{
    if (close_range(3, ~0u, 0) == 0)
        return;
    rlimit limit{};
    const rlim_t top =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd)
        close(static_cast<int>(fd));
}

inline converter_result RunConverterProcess(const std::string& workdir, const std::vector<std::string>& args,
                                            const converter_process& process)
{
    converter_result result;
    const std::string out_path = workdir + "/.converter_stdout";
    const std::string exe = process.prepare ? std::string() : ConverterExecutable();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program gets standard input, output and error alone, as from a
        // shell, whichever way it starts: a descriptor the test process holds
        // (its own, or one it inherited from ctest) would take a low number
        // and make an open-file limit mean less. Nothing of the test process
        // needs one here: what the child opens from now on (its output
        // file, what `prepare` opens) comes after.
        CloseDescriptorsAbove2();
        if (chdir(workdir.c_str()) != 0)
            _exit(120);
        if (process.address_space != 0) {
            const uint64_t start = exe.empty() ? VirtualBytes() : 0;
            const rlimit limit{start + process.address_space, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(123);
        }
        if (process.open_files != 0) {
            const rlimit limit{process.open_files, process.open_files};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(124);
        }
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            _exit(121);
        if (process.file_size != 0) {
            const rlimit limit{process.file_size, process.file_size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
        if (process.watchdog_seconds != 0)
            alarm(process.watchdog_seconds);  // kept across execv
        dup2(fd, 1);
        close(fd);
        // The forked entry point starts as the executable does, whatever
        // the test process ran before (steps of other tests in one test
        // binary raise the counters, list unused textures, move the log).
        if (exe.empty())
            ResetRunStateForTest();
        if (process.prepare)
            process.prepare();
        std::vector<std::string> storage;
        storage.push_back(exe.empty() ? "content_converter" : exe);
        for (const std::string& a : args)
            storage.push_back(a);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (!exe.empty()) {
            execv(exe.c_str(), argv.data());
            _exit(122);
        }
        const int rc = RunContentConverter(static_cast<int>(argv.size() - 1), argv.data());
        std::fflush(stdout);
        _exit(rc);
    }
    if (pid > 0 && process.started)
        process.started(pid);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    std::filesystem::remove(out_path);
    return result;
}

inline converter_result RunConverter(const std::string& workdir, const std::vector<std::string>& args,
                                     uint64_t address_space = 0, unsigned watchdog_seconds = 0, uint64_t open_files = 0)
{
    converter_process process;
    process.address_space = address_space;
    process.watchdog_seconds = watchdog_seconds;
    process.open_files = open_files;
    return RunConverterProcess(workdir, args, process);
}

// A run as user nobody when the suite runs as root (root reads every file;
// see RunUnprivileged), as the test's own user otherwise: the tree below
// workdir is opened to that user first, but for the files that no one may
// read (no permission bits at all), which stay so. exit_code stays -1 when
// the child could not drop its rights.
inline converter_result RunConverterUnprivileged(const std::string& workdir, const std::vector<std::string>& args,
                                                 const converter_process& process = {})
{
    namespace fs = std::filesystem;
    // Only where a bit is missing: a change of mode is a change of the
    // file's status, which the up-to-date test reads.
    const auto open_to_all = [](const fs::path& path) {
        const fs::perms perms = fs::status(path).permissions();
        if (perms != fs::perms::none && (perms & fs::perms::all) != fs::perms::all)
            fs::permissions(path, fs::perms::all, fs::perm_options::add);
    };
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(workdir)) {
        if (!e.is_symlink())
            open_to_all(e.path());
    }
    open_to_all(workdir);
    const std::string result_path = workdir + "/.unprivileged_run";
    converter_result result;
    const bool dropped = RunUnprivileged([&] {
        const converter_result run = RunConverterProcess(workdir, args, process);
        std::ofstream(result_path, std::ios::binary) << run.exit_code << "\n" << run.output;
    });
    std::ifstream in(result_path, std::ios::binary);
    std::string code;
    if (dropped && std::getline(in, code)) {
        std::stringstream text;
        text << in.rdbuf();
        result.exit_code = std::atoi(code.c_str());
        result.output = text.str();
    }
    in.close();
    fs::remove(result_path);
    return result;
}

// The program's output without what the console puts before each message
// (the time, the indent and "ERROR:  "), so that a test can compare the
// messages byte for byte, blank lines included.
inline std::string MessageText(const std::string& output)
{
    std::string out;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(pos, end - pos);
        const size_t mark = line.find(":   ");
        if (mark != std::string::npos && line.find_first_not_of(" 0123456789.") == mark)
            line.erase(0, mark + 4);
        if (line.rfind("ERROR:  ", 0) == 0)
            line.erase(0, 8);
        out += line;
        pos = end;
    }
    return out;
}

inline void WriteFileText(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A test hook for the roads that check their source after writing: the
// source is replaced by rename (as an editor saves) after it was read and
// before its output goes into place. `user` is a source_replacement.
struct source_replacement {
    std::string source;
    std::string bytes;
    int calls = 0;
};

inline void ReplaceSource(void* user)
{
    auto* r = static_cast<source_replacement*>(user);
    ++r->calls;
    WriteFileText(r->source + ".new", r->bytes);
    std::filesystem::rename(r->source + ".new", r->source);
}

// A small valid PCM WAV file: mono 16-bit, `frames` samples.
inline std::string MakeWav(uint32_t frames)
{
    auto u32 = [](uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v & 255), char(v >> 8)}; };
    const uint32_t data = frames * 2;
    std::string w = "RIFF" + u32(36 + data) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(22050) + u32(44100) +
                    u16(2) + u16(16) + "data" + u32(data);
    for (uint32_t i = 0; i < frames; ++i)
        w += u16(static_cast<uint16_t>(i * 37));
    return w;
}

// A small uncompressed 24-bit TGA image.
inline std::string MakeTga(uint32_t w, uint32_t h)
{
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = char(w & 255), t[13] = char(w >> 8), t[14] = char(h & 255), t[15] = char(h >> 8), t[16] = 24;
    for (uint32_t i = 0; i < w * h; ++i)
        t += std::string{char(i * 7), char(i * 3), char(i)};
    return t;
}

// Loads a property file the program wrote into a record of type T.
template <typename T>
bool LoadRecord(const std::string& path, T& record)
{
    qz2file file;
    return file.LoadFile(qzpath(path.c_str()), {&T::GetTypeDescriptor(), &record}, qzstring8u());
}

}  // namespace qztest
