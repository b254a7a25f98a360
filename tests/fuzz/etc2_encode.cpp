// Guarantees: for any level (width and height 1..32 and the format, metric
// and effort taken from the first bytes, the texels being the rest of the
// input repeated as needed), qzetc2::EncodeLevel8 and qzetc2::EncodeLevel
// return without crashing or reading past the texels; both append exactly
// LevelSize bytes; the float path over bytes / 255 gives the same blocks;
// and every block decodes with the independent test decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/etc2/etc2.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 3;
    if (size <= kHeader)
        return 0;
    const uint32_t width = 1 + (data[0] & 31);
    const uint32_t height = 1 + (data[1] & 31);
    qzetc2::EncodeOptions options;
    options.Init((data[2] & 1) ? qzetc2::Format::kRgba8 : qzetc2::Format::kRgb8);
    options.metric = (data[2] & 2) ? qzetc2::ErrorMetric::kRgba : qzetc2::ErrorMetric::kNumeric;
    static const float kEfforts[4] = {0.0f, 30.0f, 60.0f, 100.0f};
    options.effort = kEfforts[(data[2] >> 2) & 3];

    const size_t count = size_t(width) * height * 4;
    std::vector<uint8_t> texels(count);
    std::vector<float> floats(count);
    for (size_t i = 0; i < count; ++i) {
        texels[i] = data[kHeader + i % (size - kHeader)];
        floats[i] = texels[i] / 255.0f;
    }
    std::vector<uint8_t> from_bytes = {0x5A}, from_floats;
    if (qzetc2::EncodeLevel8(texels.data(), width, height, options, &from_bytes) != qzetc2::kOk)
        std::abort();
    if (qzetc2::EncodeLevel(floats.data(), width, height, options, &from_floats) != qzetc2::kOk)
        std::abort();
    const size_t level = qzetc2::LevelSize(options.format, width, height);
    if (from_bytes.size() != level + 1 || from_bytes[0] != 0x5A)
        std::abort();
    if (from_floats.size() != level)
        std::abort();
    if (!std::equal(from_floats.begin(), from_floats.end(), from_bytes.begin() + 1))
        std::abort();
    const bool rgba = options.format == qzetc2::Format::kRgba8;
    if (etc2test::DecodeLevel(from_floats, width, height, rgba).size() != count)
        std::abort();
    return 0;
}
