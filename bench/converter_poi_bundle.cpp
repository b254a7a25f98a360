// The bundle step of a "poi" folder: peak memory and time of packing a
// folder into its ".tbf", against the size of the folder.
//
// Printed first, for a folder of random bytes (what compressed geometry and
// textures look like to the compressor) and for a mixed one (half of it text
// copies): the folder's bytes, the step's extra peak resident memory, the
// compressor's own peak on the same payload (its state and its output), and
// what the step holds beyond that, as a multiple of the folder's bytes. The
// same figures for a bundle record filled with every file and saved whole
// stand beside them. Then the step's time.
//
// Usage: bench_converter_poi_bundle [--folder_mib=N] [benchmark flags]
// (N MiB in 16 files; 16 by default).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/qzcompress.h"
#include "base/qzsysfile.h"
#include "bench/peak_memory.h"
#include "converter/qzpoi_outputs.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"

namespace {

constexpr uint32_t kFiles = 16;
uint64_t folder_mib = 16;

struct fixture {
    std::string dir;
    std::string folder;  // ends in '/'
    uint64_t bytes = 0;
};

// kFiles files of folder_mib MiB in all; with `mixed` every other file is
// repetitive text.
fixture MakeFolder(bool mixed)
{
    fixture f;
    f.dir = (std::filesystem::temp_directory_path() /
             ((mixed ? "poi_bundle_mixed_" : "poi_bundle_random_") + std::to_string(getpid())))
                .string() +
            "/";
    f.folder = f.dir + "e00712n4683_field/";
    std::filesystem::create_directories(f.folder);
    std::mt19937_64 rng(7);
    const uint64_t each = folder_mib * 1024 * 1024 / kFiles;
    for (uint32_t i = 0; i < kFiles; ++i) {
        vecn<uint8_t> data;
        data.Resize(each);
        if (mixed && i % 2 == 1) {
            static const char line[] = "<[vector3_float64][position][7.1234 46.8391 400]>\n";
            for (uint64_t k = 0; k < each; ++k)
                data[k] = static_cast<uint8_t>(line[(k + i * 7) % (sizeof(line) - 1)] ^ ((k >> 12) & 1));
        } else {
            for (uint64_t k = 0; k + 8 <= each; k += 8) {
                const uint64_t r = rng();
                std::memcpy(data.Data() + k, &r, 8);
            }
        }
        qzsysfile::WriteFile(qzpath((f.folder + "part" + std::to_string(i) + ".bin").c_str()), data);
        f.bytes += each;
    }
    return f;
}

// The extra peak of `call` in a child process of its own, so that memory
// that an earlier measurement freed but the allocator kept does not hide
// part of this one.
template <typename Call>
uint64_t ChildPeak(Call&& call)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const uint64_t peak = qzbench::ExtraPeakKilobytes(call);
        const ssize_t written = write(fds[1], &peak, sizeof(peak));
        _exit(written == sizeof(peak) ? 0 : 1);
    }
    close(fds[1]);
    uint64_t peak = 0;
    if (pid < 0 || read(fds[0], &peak, sizeof(peak)) != sizeof(peak))
        peak = 0;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return peak;
}

double Mib(uint64_t kilobytes)
{
    return static_cast<double>(kilobytes) / 1024.0;
}

// The step as the folder outputs run it: files read one at a time into the
// bundle's payload.
uint64_t StreamedPeak(const fixture& f, const qzconversion_context& context)
{
    return ChildPeak(
        [&] { WriteFolderBundle(context, qzpath(f.folder.c_str()), qzpath((f.dir + "streamed.tbf").c_str())); });
}

// Every file read into a bundle record first, then saved whole.
uint64_t WholePeak(const fixture& f)
{
    return ChildPeak([&] {
        qzsysfile_bundle bundle;
        const qzpath folder(f.folder.c_str());
        for (const qzpath& name : qzsysfile::ListFiles(folder, qzstring("*.*"))) {
            qzsysfile_bundle_file& file = bundle.files.Emplace();
            file.filename = name.ToString8u();
            qzsysfile::ReadFile(folder + name, file.data);
        }
        qz2file writer;
        writer.SaveBinary(qzpath((f.dir + "whole.tbf").c_str()), {&qzsysfile_bundle::GetTypeDescriptor(), &bundle}, 1,
                          qzstring8u());
    });
}

// The compressor alone on the bundle's payload: its state and its output.
uint64_t CompressorPeak(const fixture& f)
{
    const qzpath folder(f.folder.c_str());
    const vecn<qzpath> names = qzsysfile::ListFiles(folder, qzstring("*.*"));
    qzsysfile_bundle_writer writer(f.bytes, names.Count());
    qzsysfile_bundle_file entry;
    for (const qzpath& name : names) {
        qzsysfile::ReadFile(folder + name, entry.data);
        entry.filename = name.ToString8u();
        writer.AddFile(entry);
    }
    return ChildPeak([&] {
        vecn<uint8_t> out;
        qzcompress::CompressLzham(writer.Payload().Data(), writer.Payload().Count(), out,
                                  qz2file_format::kCompressLevel);
    });
}

void PrintPeaks()
{
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    for (bool mixed : {false, true}) {
        const fixture f = MakeFolder(mixed);
        const uint64_t compressor = CompressorPeak(f);
        const double folder = static_cast<double>(f.bytes) / (1024.0 * 1024.0);
        std::printf("%s folder of %.1f MiB in %u files; compressor alone (state + output): %.1f MiB\n",
                    mixed ? "mixed" : "random", folder, kFiles, Mib(compressor));
        const uint64_t streamed = StreamedPeak(f, context);
        const uint64_t whole = WholePeak(f);
        for (const auto& [name, peak] : {std::pair<const char*, uint64_t>{"bundle step (streamed)", streamed},
                                         {"bundle record saved whole", whole}}) {
            const double beyond = Mib(peak > compressor ? peak - compressor : 0);
            std::printf("  %-26s extra peak %7.1f MiB, beyond the compressor %7.1f MiB = %.2f x the folder\n", name,
                        Mib(peak), beyond, beyond / folder);
        }
        std::filesystem::remove_all(f.dir);
    }
}

void BM_WriteFolderBundle(benchmark::State& state)
{
    const fixture f = MakeFolder(state.range(0) != 0);
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    for (auto _ : state) {
        const int64_t files =
            WriteFolderBundle(context, qzpath(f.folder.c_str()), qzpath((f.dir + "bench.tbf").c_str()));
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    std::filesystem::remove_all(f.dir);
}
BENCHMARK(BM_WriteFolderBundle)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    // Large blocks always mapped and unmapped when freed (a fixed threshold
    // turns off the allocator's own raising of it), so that the resident
    // size follows what is allocated and one measurement does not live off
    // memory that an earlier one freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--folder_mib=", 13) == 0)
            folder_mib = std::strtoull(argv[i] + 13, nullptr, 10);
    }
    if (folder_mib == 0)
        folder_mib = 16;
    PrintPeaks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
