/*
 * Locates and loads the .basis test vectors under the shared vector folder, lists the reference
 * files and measures PSNR between two RGBA buffers.
 */
#include "tests/codecs/basis/basis_test_util.h"

#include "tests/support/paths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace qzbasistest {

std::string VectorDir()
{
    return qztest::VectorDir() + "/basis";
}

std::vector<uint8_t> LoadVector(const std::string& relative)
{
    std::vector<uint8_t> bytes;
    // Clearing on failure keeps the result empty whenever the read reports failure, whatever it
    // left in the buffer.
    if (!qztest::ReadBytes(VectorDir() + "/" + relative, bytes))
        bytes.clear();
    return bytes;
}

std::vector<std::string> ReferenceFiles()
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code form turns a missing folder into an empty list instead of an exception;
    // sorting gives a fixed order.
    for (const auto& e : std::filesystem::directory_iterator(VectorDir() + "/basis", ec))
        if (e.path().extension() == ".basis")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int count)
{
    double se = 0;
    size_t n = 0;
    // Only whole pixels present in both buffers count, so the shorter buffer limits the
    // comparison.
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = first; c < first + count; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            se += d * d;
            ++n;
        }
    // No samples gives 0, and identical samples give 999 instead of dividing by zero.
    if (n == 0)
        return 0;
    if (se == 0)
        return 999.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace qzbasistest
