#pragma once
// Test helpers for the message log: point the log at a fresh file and read
// back what it wrote, with the time stamps made comparable.
#include "base/qzlog.h"
#include "tests/support/paths.h"

#include <cctype>
#include <string>
#include <vector>

namespace qztest {

// A fresh log file in its own temporary folder; returns its path.
inline std::string UseFreshLogFile(const std::string& stem)
{
    const std::string path = MakeTempDir(stem) + "/qz.log";
    LogSetFilePath(path);
    return path;
}

inline std::string ReadText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

// Every line's time stamp (12 characters, two decimals) becomes "T".
inline std::string MaskTimes(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        size_t i = line.find_first_not_of(' ');
        const size_t digits = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        const bool stamp = i != std::string::npos && i > digits && i + 3 < line.size() && line[i] == '.' &&
                           std::isdigit(static_cast<unsigned char>(line[i + 1])) &&
                           std::isdigit(static_cast<unsigned char>(line[i + 2])) &&
                           (line[i + 3] == ':' || line[i + 3] == '-');
        if (stamp) {
            out.push_back('T');
            out.append(line, i + 3, std::string::npos);
        } else {
            out.append(line);
        }
        pos = end;
    }
    return out;
}

}  // namespace qztest
