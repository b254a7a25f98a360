// Sources and the bundle step of bench/poi_run.sh.
//   bench_converter_poi_sources --write-sources DIR
//     writes 16 place folders DIR/placeNN/: a definition, three ".tgi" parts
//     of 20,000 triangles each (with a plant and a light marker), four
//     512 x 512 PNGs, a light configuration, a sound.
//   bench_converter_poi_sources --bundle FOLDER
//     bundles FOLDER (an output folder of a run) into a scratch file and
//     prints the folder's bytes and the step's peak memory beyond what the
//     process held before; then, apart, the peak of compressing a payload
//     of the folder's bytes alone (the compressor's own state and output),
//     and what the step holds beyond that.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "base/qzsysfile.h"
#include "converter/qzpoi_outputs.h"
#include "property/qz2file.h"
#include "tests/converter/poi_fixture.h"

namespace {

bool WriteBenchPng(const std::string& path, uint32_t side, uint32_t seed)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(size_t(side) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* px = &row[size_t(x) * 3];
            px[0] = uint8_t(x * 3 + seed * 17);
            px[1] = uint8_t(y * 5 + (x ^ y));
            px[2] = uint8_t((x * y) >> 4);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

uint64_t FolderBytes(const std::string& folder)
{
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file())
            bytes += entry.file_size();
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-sources") == 0) {
        for (int f = 0; f < 16; ++f) {
            qzpoitest::place_folder p;
            p.name = "place" + std::string(f < 10 ? "0" : "") + std::to_string(f);
            p.longitude = 7.1234 + 0.01 * f;
            p.grid = 100;  // 2 x 100 x 100 triangles
            p.part_grid = 100;
            p.image_side = 512;
            // "__" inside a name: not reported as unused, still converted.
            p.extra_images = {p.name + "__a.png", p.name + "__b.png", p.name + "__c.png"};
            p.text_file = false;
            if (!qzpoitest::WritePlaceFolder(std::string(argv[2]) + "/" + p.name, p, WriteBenchPng))
                return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--bundle") == 0) {
        qzconversion_counters counters;
        qzconversion_context context;
        context.counters = &counters;
        const std::string scratch = std::filesystem::temp_directory_path() / "poi_bundle_bench";
        std::filesystem::create_directories(scratch);
        std::string folder = argv[2];
        if (folder.back() != '/')
            folder += '/';
        // The codec builds its tables on first use; warm it up so that its
        // one-time state is charged to neither measurement.
        {
            vecn<uint8_t> warm;
            for (int i = 0; i < 4096; ++i)
                warm.Push(static_cast<uint8_t>(i * 7));
            qz2file::SaveCompressed(qzpath((scratch + "/warm.bin").c_str()), warm, 1, qzstring8u());
        }
        int64_t files = 0;
        const uint64_t peak_kb = qzbench::ExtraPeakKilobytes([&] {
            files = WriteFolderBundle(context, qzpath(folder.c_str()), qzpath((scratch + "/bundle.tbf").c_str()));
        });
        const uint64_t folder_kb = FolderBytes(folder) / 1024;
        vecn<uint8_t> payload;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            vecn<uint8_t> bytes;
            if (entry.is_regular_file() && qzsysfile::ReadFile(qzpath(entry.path().c_str()), bytes) > 0) {
                for (uint64_t i = 0; i < bytes.Count(); ++i)
                    payload.Push(bytes[i]);
            }
        }
        const uint64_t compressor_kb = qzbench::ExtraPeakKilobytes(
            [&] { qz2file::SaveCompressed(qzpath((scratch + "/payload.bin").c_str()), payload, 1, qzstring8u()); });
        std::printf("bundle of %s: %lld files, %llu kB in the folder, %llu kB bundle file\n", folder.c_str(),
                    static_cast<long long>(files), static_cast<unsigned long long>(folder_kb),
                    static_cast<unsigned long long>(std::filesystem::file_size(scratch + "/bundle.tbf") / 1024));
        std::printf("bundle step peak memory   %llu kB  (%.2f x the folder's bytes)\n",
                    static_cast<unsigned long long>(peak_kb), folder_kb ? double(peak_kb) / double(folder_kb) : 0.0);
        const uint64_t beyond_kb = peak_kb > compressor_kb ? peak_kb - compressor_kb : 0;
        std::printf("compressor alone          %llu kB  (the folder's bytes as one payload, compressed and written)\n",
                    static_cast<unsigned long long>(compressor_kb));
        std::printf("step beyond the compressor %llu kB  (%.2f x the folder's bytes; target at most 3 x)\n",
                    static_cast<unsigned long long>(beyond_kb),
                    folder_kb ? double(beyond_kb) / double(folder_kb) : 0.0);
        std::filesystem::remove_all(scratch);
        return files < 0 ? 1 : 0;
    }
    std::fprintf(stderr, "usage: %s --write-sources DIR | --bundle FOLDER\n", argv[0]);
    return 2;
}
