#pragma once
// Where the tests find the format reference vectors and the source tree.
#include <string>
#include <vector>
#include <cstdint>

namespace qztest {

// The reference vectors of the codecs' formats, kept in the repository:
// "<source>/tests/data/vectors".
std::string VectorDir();
// The source tree of the project.
std::string SourceDir();
// Reads a whole file; false when it cannot be read.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& out);
// A fresh empty folder below the system temporary folder, removed by the
// caller when it wants; unique per process and call.
std::string MakeTempDir(const std::string& stem);
// A folder path of exactly `length` bytes, ending in '/', that begins with
// `start` and goes on with names of 'p' no longer than 200 bytes (paths
// near the run's length limit).
std::string FolderPathOfLength(const std::string& start, size_t length);
// Gives two files or folders each other's names, as an author's renames do.
void SwapPaths(const std::string& a, const std::string& b);

}  // namespace qztest
