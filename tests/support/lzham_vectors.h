#pragma once
// The LZHAM reference vectors: manifest rows and file loading.
#include <cstdint>
#include <string>
#include <vector>

namespace qztest {

struct LzhamVector {
    std::string file;   // stream file name
    std::string input;  // input file name
    std::string level;  // "UBER", "DEFAULT", "FASTEST"
    uint32_t dict_log2 = 21;
    uint32_t update_rate = 20;
    size_t input_size = 0;
    size_t stream_size = 0;
    std::string flush;  // "none", "sync:51200", ...
    std::string seed;   // "-" or the preset dictionary file
};

// Rows of vectors/lzham/manifest.tsv (empty when missing).
std::vector<LzhamVector> LoadLzhamManifest();
// Full path of a file in vectors/lzham/.
std::string LzhamVectorPath(const std::string& name);

}  // namespace qztest
