#pragma once
// Helpers of the scenery tests: a record's text form as a std::string, the
// golden files, and files written and read in one step.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qz2file.h"
#include "tests/support/paths.h"

namespace qzscenerytest {

// The text file of a root as SaveText writes it (units as bytes; the tests
// keep to Latin-1 where they compare text).
inline std::string TextOf(qzproperty_pair root)
{
    qzstring text;
    qz2file::WriteText(text, root);
    std::string s;
    for (char16_t u : text.View())
        s.push_back(static_cast<char>(u));
    return s;
}

inline std::string GoldenText(const std::string& name)
{
    std::vector<uint8_t> bytes;
    if (!qztest::ReadBytes(qztest::SourceDir() + "/tests/scenery/golden/" + name, bytes))
        return "<missing golden file " + name + ">";
    return std::string(bytes.begin(), bytes.end());
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline bool LoadBytes(const std::string& content, qzproperty_pair root)
{
    vecn<uint8_t> bytes;
    for (char c : content)
        bytes.Push(static_cast<uint8_t>(c));
    qz2file file;
    return file.LoadFromMemory(bytes, qzpath("memory"), root, qzstring8u());
}

inline bool LoadText(const std::string& text, qzproperty_pair root)
{
    return LoadBytes(text, root);
}

// Writes `from` in the binary form of `mode` (0 plain, 1 LZHAM, 2 deflate)
// and reads the file into `to`.
inline bool BinaryRoundTrip(qzproperty_pair from, qzproperty_pair to, int mode)
{
    const std::string dir = qztest::MakeTempDir("qzscenery_binary");
    const qzpath path((dir + "/file.bin").c_str());
    qz2file writer;
    bool ok = writer.SaveBinary(path, from, mode, qzstring8u());
    qz2file reader;
    ok = ok && reader.LoadFile(path, to, qzstring8u());
    std::filesystem::remove_all(dir);
    return ok;
}

// The name hashes of the chunks directly inside the chunk at `offset`.
inline std::vector<uint64_t> ChildHashes(const vecn<uint8_t>& bytes, uint64_t offset)
{
    auto u64 = [&bytes](uint64_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | bytes[at + i];
        return v;
    };
    std::vector<uint64_t> hashes;
    const uint64_t end = offset + u64(offset + 16);
    for (uint64_t at = offset + u64(offset + 24); at + 32 <= end;) {
        hashes.push_back(u64(at + 8));
        const uint64_t size = u64(at + 16);
        if (size < 32)
            break;
        at += (size + 7) / 8 * 8;
    }
    return hashes;
}

}  // namespace qzscenerytest
