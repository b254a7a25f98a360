// Cost of one log message: formatting, line assembly and the per-message
// open, append and close of the log file (here a file in the temporary
// folder; the console echo stays off).
#include "base/qzlog.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void BM_LogMessage(benchmark::State& state)
{
    const std::string path = (std::filesystem::temp_directory_path() / "qz_bench_log.log").string();
    LogSetFilePath(path);
    LogSetShowTag(false);
    LogSetTextColumn(16);
    const double ratio = 0.75;
    const qzstring8u name("textures/ground/grass_01.png");
    uint64_t i = 0;
    for (auto _ : state) {
        LogMessage(false, "nbvx4_cc", "  (texture '%s' converted in %.2f s. n=%u)\n",
                   qzlogargs().AddString(name).AddDouble(&ratio).AddUInt(i++));
        if (i % 4096 == 0)
            std::filesystem::remove(path);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LogMessage);

void BM_FormatOnly(benchmark::State& state)
{
    std::string message;
    for (auto _ : state) {
        message.clear();
        LogAppendInteger(message, "%6", 2, 123456);
        LogAppendFloat(message, "%.2", 3, 3.14159);
        benchmark::DoNotOptimize(message.data());
    }
}
BENCHMARK(BM_FormatOnly);

}  // namespace

BENCHMARK_MAIN();
