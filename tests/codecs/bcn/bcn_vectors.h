/*
 * Reads the BC reference vectors' manifest and maps its text fields to the decoder's settings.
 * LoadManifest reads manifest.tsv from VectorDir() and skips the header line. Each later row with
 * at least 14 tab-separated cells becomes a VectorRow built from cells 0, 1, 2, 3, 5, 8, 10, 12
 * and 13. If the file cannot be read, it returns an empty list. KindOf turns a row's format into
 * the Kind that DecodeLevel takes, and ChannelsOf gives the Psnr channel mask that psnr_rgb was
 * measured over.
 */
#pragma once
// The BC1-5 reference vectors: manifest rows and their files.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/codecs/bcn/bcn_test_decoder.h"
#include "tests/support/paths.h"

namespace bcntest {

struct VectorRow {
    std::string image;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string source;  // relative to the vector folder
    std::string format;  // bc1, bc1a, bc3, bc4, bc5
    // Holds the block file's name as written in manifest cell 8; decoded comes from cell 10.
    std::string blocks;
    std::string decoded;
    double psnr_rgb = 0;    // over the format's channels (inf when exact)
    double psnr_alpha = 0;  // BC3 and bc1a; NaN when not given
};

inline std::string VectorDir()
{
    // The trailing slash lets callers append file names such as manifest.tsv directly.
    return qztest::VectorDir() + "/bcn/";
}

// "inf" maps to infinity, so exact rows compare equal to Psnr's result. "-" or an empty cell gives
// NaN. Any other text goes through strtod, which yields 0 when no number can be parsed.
inline double ParsePsnr(const std::string& s)
{
    if (s == "inf")
        return INFINITY;
    if (s == "-" || s.empty())
        return NAN;
    return std::strtod(s.c_str(), nullptr);
}

inline std::vector<VectorRow> LoadManifest()
{
    std::vector<VectorRow> rows;
    std::vector<uint8_t> bytes;
    if (!qztest::ReadBytes(VectorDir() + "manifest.tsv", bytes))
        return rows;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, '\t'))
            f.push_back(cell);
        // Short or blank lines, including a trailing empty line, are skipped. A non-numeric width
        // or height makes stoul throw instead.
        if (f.size() < 14)
            continue;
        VectorRow r;
        r.image = f[0];
        r.width = static_cast<uint32_t>(std::stoul(f[1]));
        r.height = static_cast<uint32_t>(std::stoul(f[2]));
        r.source = f[3];
        r.format = f[5];
        r.blocks = f[8];
        r.decoded = f[10];
        r.psnr_rgb = ParsePsnr(f[12]);
        r.psnr_alpha = ParsePsnr(f[13]);
        rows.push_back(r);
    }
    return rows;
}

inline Kind KindOf(const std::string& format)
{
    if (format == "bc1")
        return Kind::kBC1;
    if (format == "bc1a")
        return Kind::kBC1Alpha;
    if (format == "bc3")
        return Kind::kBC3;
    if (format == "bc4")
        return Kind::kBC4;
    // Any format not matched above, not only "bc5", decodes as kBC5.
    return Kind::kBC5;
}

// Channels the manifest's psnr_rgb covers.
inline unsigned ChannelsOf(const std::string& format)
{
    // These are Psnr masks: bc4 gives 1 (R only), bc5 gives 3 (R and G), and every other format
    // gives 7 (R, G, B), so alpha is never part of psnr_rgb.
    if (format == "bc4")
        return 1u;
    if (format == "bc5")
        return 3u;
    return 7u;
}

}  // namespace bcntest
