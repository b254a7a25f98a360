#pragma once
// For fuzz targets whose entry point reads a file: the input is written to a
// scratch file of this process (one per suffix), and the log goes nowhere.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/qzlog.h"

namespace qzfuzz {

// Writes the bytes to the scratch file and returns its path; empty when it
// cannot be written.
inline std::string WriteScratchFile(const uint8_t* data, size_t size, const std::string& suffix)
{
    static const bool quiet = [] {
        LogSetFilePath("/dev/null");
        return true;
    }();
    (void)quiet;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qz_fuzz_" + std::to_string(getpid()) + suffix)).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    if (size != 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace qzfuzz
