#pragma once
// The ETC2 reference vectors: the source images and where their files lie.
#include <cstdint>
#include <string>

#include "tests/support/paths.h"

namespace etc2test {

struct VectorImage {
    const char* name;
    uint32_t width, height;
};

inline constexpr VectorImage kImages[] = {
    {"grad64", 64, 64}, {"photo64", 64, 64}, {"alpha20x12", 20, 12}, {"two4x4", 4, 4}, {"edge13x7", 13, 7}};

inline std::string VectorPath(const std::string& file)
{
    return qztest::VectorDir() + "/etc2/" + file;
}

}  // namespace etc2test
