#pragma once
// Helpers of the patch-processing tests: vertex builders and the message
// texts of a log file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/qzxgl_model.h"
#include "tests/support/runtime_logfile.h"

namespace qzpatchtest {

// The text of every log line (time stamp, tag and the blanks after the
// colon removed; an error keeps its "ERROR:  ").
inline std::vector<std::string> MessageTexts(const std::string& log)
{
    const std::string text = qztest::ReadText(log);
    std::vector<std::string> out;
    if (text == "<missing>")  // nothing was logged
        return out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const size_t colon = line.find(':');
        size_t start = colon == std::string::npos ? 0 : colon + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        out.push_back(line.substr(start));
        pos = end + 1;
    }
    return out;
}

inline uint32_t FloatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// Bitwise equality of two float lists (NaNs compare by their bits).
inline bool SameBits(const vecn<float>& a, const vecn<float>& b)
{
    return a.Count() == b.Count() && (a.Count() == 0 || std::memcmp(a.Data(), b.Data(), a.Count() * 4) == 0);
}

inline std::vector<uint32_t> ToVector(const vecn<uint32_t>& list)
{
    return std::vector<uint32_t>(list.begin(), list.end());
}

inline void SetFaces(qzxglpatch& patch, std::initializer_list<uint32_t> indices)
{
    patch.index_list.Clear();
    for (uint32_t i : indices)
        patch.index_list.Push(i);
    patch.num_faces = static_cast<uint32_t>(patch.index_list.Count() / 3);
}

}  // namespace qzpatchtest
