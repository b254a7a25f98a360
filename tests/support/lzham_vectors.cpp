/*
 * Reads the LZHAM test-vector manifest, a tab-separated table in the lzham folder under
 * VectorDir(), into one LzhamVector per data row. LzhamVectorPath builds the path of the manifest
 * and of each vector file it names.
 */
#include "tests/support/lzham_vectors.h"

#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

namespace qztest {

std::string LzhamVectorPath(const std::string& name)
{
    return VectorDir() + "/lzham/" + name;
}

// If the manifest cannot be opened, the first getline fails and an empty vector comes back instead
// of an error.
std::vector<LzhamVector> LoadLzhamManifest()
{
    std::vector<LzhamVector> rows;
    std::ifstream in(LzhamVectorPath("manifest.tsv"));
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t'))
            cols.push_back(col);
        // Rows with fewer than 12 columns are skipped because fields up to index 11 are read. A
        // non-numeric size, dictionary or rate field makes stoull or stoul throw.
        if (cols.size() < 12)
            continue;
        LzhamVector v;
        v.file = cols[0];
        v.input = cols[1];
        v.input_size = std::stoull(cols[2]);
        v.level = cols[4];
        v.dict_log2 = static_cast<uint32_t>(std::stoul(cols[5]));
        v.update_rate = static_cast<uint32_t>(std::stoul(cols[6]));
        v.stream_size = std::stoull(cols[8]);
        v.flush = cols[10];
        v.seed = cols[11];
        rows.push_back(v);
    }
    return rows;
}

}  // namespace qztest
