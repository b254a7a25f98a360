/*
 * Gives the tests their build-set folders (QZ_VECTOR_DIR, QZ_SOURCE_DIR), whole-file reads, fresh
 * temporary folders, folder paths of an exact byte length and a swap of two paths' names.
 */
#include "tests/support/paths.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qztest {

std::string VectorDir()
{
    return QZ_VECTOR_DIR;
}

std::string SourceDir()
{
    return QZ_SOURCE_DIR;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string MakeTempDir(const std::string& stem)
{
    // A counter shared by all calls; with the process id it gives names like stem_pid_0,
    // stem_pid_1.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                (stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // Clears anything left under the same name, for example by an earlier process that had the
    // same id.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string FolderPathOfLength(const std::string& start, size_t length)
{
    std::string path = start;
    while (path.size() < length) {
        size_t name = length - path.size() - 1;
        // Avoids an empty last name: 201 left would leave 1, so 198 is taken instead, then 2.
        if (name > 200)
            name = name - 200 < 2 ? name - 3 : 200;
        path += std::string(name, 'p') + "/";
    }
    return path;
}

void SwapPaths(const std::string& a, const std::string& b)
{
    const std::string t = a + ".swap";
    std::filesystem::rename(a, t);
    std::filesystem::rename(b, a);
    std::filesystem::rename(t, b);
}

}  // namespace qztest
