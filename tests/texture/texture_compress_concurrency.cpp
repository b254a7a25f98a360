// One image's levels encoded in bands on a pool of 1, 2 and 8 threads: the
// written file is the file of the plain one-thread call, for every kit that
// splits its work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/qzwork_pool.h"
#include "texture/texture_compress.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"

namespace {

qzimage Picture(uint32_t w, uint32_t h, uint32_t components)
{
    qzimage image;
    image.Create(w, h, components, 8, qzstring("pic"));
    uint8_t* p = image.pixels.Data();
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        p[i] = uint8_t((i * 7 / 5) ^ (i >> 9) ^ ((i / 613) * 31));
    return image;
}

std::vector<uint8_t> Written(const qzimage& image, int code, const std::string& path, const qztask_runner& run)
{
    qztest::counted_context counted;
    counted.context.run_tasks = run;
    qztexture_write_options options;
    options.output_format = qzoutput_format(code);
    options.mipmaps = true;
    options.compress_file = true;
    const qzpath destination(path.c_str());
    EXPECT_TRUE(qztexture_compress::CompressToTextureFile(image, destination, options, counted.context)) << code;
    EXPECT_EQ(counted.counters.errors.load(), 0u);
    const bool ttc = code >= 17 && code <= 20;
    std::vector<uint8_t> bytes;
    // The ttc file replaces the ".ttx" of the destination.
    const std::string written = ttc ? path.substr(0, path.size() - 4) + ".ttc" : path;
    EXPECT_TRUE(qztest::ReadBytes(written, bytes)) << written;
    return bytes;
}

TEST(TextureCompressConcurrency, FilesAreTheSameOnOneTwoAndEightThreads)
{
    const std::string dir = qztest::MakeTempDir("texture_compress_concurrency");
    // 72 rows: 18 block rows, two bands at level 0.
    struct kit_case {
        int code;
        uint32_t components;
    };
    // BC1, BC3 and BC4 by components, BC5, ETC2, BC in a ttc
    // file, ETC1S and UASTC .basis.
    const kit_case cases[] = {{1, 3}, {1, 4}, {1, 1}, {14, 2}, {16, 4}, {19, 4}, {2, 4}, {3, 3}};
    for (const kit_case& c : cases) {
        const qzimage image = Picture(104, 72, c.components);
        const std::string path = dir + "/t" + std::to_string(c.code) + "_" + std::to_string(c.components) + ".ttx";
        const std::vector<uint8_t> plain = Written(image, c.code, path, qztask_runner());
        ASSERT_FALSE(plain.empty());
        for (uint32_t threads : {1u, 2u, 8u}) {
            qzwork_pool pool(threads);
            EXPECT_EQ(Written(image, c.code, path, pool.Runner()), plain)
                << "code " << c.code << " components " << c.components << " threads " << threads;
        }
    }
}

}  // namespace
