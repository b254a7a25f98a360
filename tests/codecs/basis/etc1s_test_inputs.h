#pragma once
// Inputs of the ETC1S clustering and encoder tests, made from a seed:
// clustering points like the encoder's (block colours with a spread, or
// selector patterns scaled to +-3 with many repeats), photo-like RGBA
// images, and an FNV-1a hash for golden values.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzbasistest {

struct cluster_case {
    uint32_t n, dim, k;
    uint32_t seed;
    bool selector_like;
    uint64_t golden;  // hash of count and cluster ids
};

class test_random {
 public:
    explicit test_random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state_ >> 33);
    }

 private:
    uint64_t state_;
};

// The clusterings of the tests and their golden hashes. The large ones
// have clusters of many sums' pieces (shared out over threads) and many
// small clusters (split ahead, several at once); the last runs out of
// distinct points before the count.
inline const std::vector<cluster_case>& ClusterCases()
{
    static const std::vector<cluster_case> cases = {
        {0, 4, 10, 1, false, 0x315446a086a23133ull},        {5, 4, 1, 2, false, 0xb1ab337cbe052842ull},
        {7, 3, 20, 3, false, 0xfc73022eacfffb83ull},        {1000, 4, 100, 4, false, 0x50dae80ed1e24a96ull},
        {20000, 4, 1500, 5, false, 0x517330ad238047a1ull},  {18000, 16, 1500, 6, true, 0x3fa0d85a4fb76cc8ull},
        {17000, 16, 17000, 7, true, 0xac4c41f1f646e978ull},
    };
    return cases;
}

inline std::vector<float> ClusterPoints(const cluster_case& c)
{
    static const float kModifiers[8][4] = {{-8, -2, 2, 8},       {-17, -5, 5, 17},    {-29, -9, 9, 29},
                                           {-42, -13, 13, 42},   {-60, -18, 18, 60},  {-80, -24, 24, 80},
                                           {-106, -33, 33, 106}, {-183, -47, 47, 183}};
    std::vector<float> pts(size_t(c.n) * c.dim);
    test_random random(c.seed);
    for (uint32_t i = 0; i < c.n; ++i) {
        const uint32_t group = random.Next() % 37;
        const uint32_t table = random.Next() % 8;
        for (uint32_t d = 0; d < c.dim; ++d) {
            float& v = pts[size_t(i) * c.dim + d];
            if (c.selector_like) {
                const uint32_t s = (group * 7 + d * 3 + (random.Next() % 5 == 0 ? random.Next() : 0)) % 4;
                v = kModifiers[table][s] / kModifiers[table][3] * 3.0f;
            } else {
                v = float(group * 6 + d * 11 % 50) + float(random.Next() % 1000) / 64.0f;
            }
        }
    }
    return pts;
}

inline void HashBytes(uint64_t& h, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

inline uint64_t HashClusters(const std::vector<uint32_t>& ids, uint32_t count)
{
    uint64_t h = 1469598103934665603ull;
    HashBytes(h, &count, 4);
    for (uint32_t v : ids)
        HashBytes(h, &v, 4);
    return h;
}

inline uint64_t HashFile(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    HashBytes(h, bytes.data(), bytes.size());
    return h;
}

struct image_case {
    uint32_t width, height, seed;
    bool alpha, mips;
    uint64_t golden;  // hash of the ETC1S file
};

// ETC1S files of the tests and their golden hashes: the 512 x 384 images
// with their mips hold 16384 blocks, enough for the clustering to share out
// the pieces of its first clusters.
inline const std::vector<image_case>& Etc1sImageCases()
{
    static const std::vector<image_case> cases = {
        {512, 384, 1, false, true, 0xa1b92f652e3c8c38ull},
        {512, 384, 2, true, true, 0xffe76e6b4bab2c71ull},
        {200, 120, 3, true, false, 0x6e84c76622f8b669ull},
    };
    return cases;
}

// A w x h RGBA image of smooth shapes, texture and noise (alpha 255, or a
// soft ramp with `alpha`).
inline std::vector<uint8_t> PhotoLikeImage(uint32_t w, uint32_t h, uint32_t seed, bool alpha)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    test_random random(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const uint32_t cell = ((x / 37) * 7 + (y / 29) * 13) % 11;
            const uint32_t noise = random.Next() % 23;
            p[0] = uint8_t((x * 255 / w + cell * 9 + noise) % 256);
            p[1] = uint8_t((y * 200 / h + ((x * y) >> 9) % 40 + noise / 2) % 256);
            p[2] = uint8_t((cell * 21 + (x ^ y) % 17 + 60) % 256);
            p[3] = alpha ? uint8_t((x + y) * 255 / (w + h)) : 255;
        }
    return px;
}

}  // namespace qzbasistest
