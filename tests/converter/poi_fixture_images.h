#pragma once
// The image writer the tests give the place folders of poi_fixture.h: PNGs
// of the texture tests' pattern, shifted by the seed so that images differ.
#include <cstdint>
#include <string>

#include "tests/texture/qzimage_fixtures.h"

namespace qzpoitest {

inline bool WriteTestPng(const std::string& path, uint32_t side, uint32_t seed)
{
    qzimage_test::raster image = qzimage_test::Pattern(side, side, 3, 8);
    for (size_t i = 0; i < image.pixels.size(); i += 7)
        image.pixels[i] = static_cast<uint8_t>(image.pixels[i] + seed);
    return qzimage_test::WritePng(path, image);
}

}  // namespace qzpoitest
