// LoadPng decodes the common PNG layouts itself and leaves everything else to
// libpng. Whichever way a file goes, the caller must see libpng's verdict and
// libpng's pixels: these tests load files of every layout, filter, level and
// chunk arrangement, and damaged ones, through LoadPng and through libpng
// alone, in both row orders, and expect the same result byte for byte.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"

using namespace qzimage_test;

namespace {

using bytes = std::vector<uint8_t>;

// Xorshift step with shifts 13, 17 and 5. A state of zero stays zero for ever.
uint32_t Random(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Gradients under noise, with an outlier now and then: every filter
// predicts part of the picture and misses the rest, so each one shows.
raster Varied(uint32_t width, uint32_t height, uint32_t components, uint32_t bits, uint32_t seed)
{
    // The raster is top row first, and 16-bit samples are pushed low byte first, the order
    // EncodePng expects.
    raster r;
    r.width = width;
    r.height = height;
    r.components = components;
    r.bits = bits;
    r.pixels.reserve(r.RowBytes() * height);
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c) {
                const uint32_t noise = Random(state);
                const uint32_t gradient = x * (3 + c) + y * (5 + 2 * c);
                // About one sample in sixteen, where the low four noise bits are zero, is an
                // outlier taken from higher noise bits. The rest follow the gradient plus 0 to 6.
                if (bits == 8) {
                    const uint8_t v = (noise & 15) == 0 ? uint8_t(noise >> 8) : uint8_t(gradient + (noise >> 8) % 7);
                    r.pixels.push_back(v);
                } else {
                    // At 16 bits the gradient is scaled by 131 and given 0 to 508 of noise, then
                    // truncated to 16 bits.
                    const uint16_t v =
                        (noise & 15) == 0 ? uint16_t(noise >> 8) : uint16_t(gradient * 131 + (noise >> 8) % 509);
                    r.pixels.push_back(uint8_t(v));
                    r.pixels.push_back(uint8_t(v >> 8));
                }
            }
    return r;
}

// ---- files written by libpng ----------------------------------------------

struct png_options {
    int filters = PNG_ALL_FILTERS;
    int level = 6;
    int strategy = -1;       // -1: libpng's choice
    size_t idat_bytes = 0;   // largest data chunk; 0: libpng's 8 KiB
    bool ancillary = false;  // gAMA, pHYs and tEXt before the data, tEXt, zTXt and tIME after
    bool interlaced = false;
    bool suggested_palette = false;  // a PLTE in a truecolour file
};

// Everything EncodeWithLibpng needs, passed behind one pointer so that the function itself holds
// no objects with destructors while libpng may longjmp out of it.
struct png_encode {
    const raster* image = nullptr;
    const png_options* options = nullptr;
    std::vector<png_bytep>* rows = nullptr;
    bytes* out = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
};

// Write callback for libpng: the I/O pointer is the byte vector registered by png_set_write_fn,
// and each block is appended to it.
void AppendToBytes(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The output is in memory, so there is nothing to flush.
void FlushNothing(png_structp) {}

int ColourType(uint32_t components)
{
    // Any channel count above 3 is treated as RGBA.
    return components == 1   ? PNG_COLOR_TYPE_GRAY
           : components == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
           : components == 3 ? PNG_COLOR_TYPE_RGB
                             : PNG_COLOR_TYPE_RGB_ALPHA;
}

// Only trivially destructible locals: libpng leaves by longjmp.
bool EncodeWithLibpng(png_encode* e)
{
    // When libpng reports an error, control comes back here through longjmp and the encode reports
    // false. The caller still destroys the structs.
    if (setjmp(png_jmpbuf(e->png)))
        return false;
    const raster& image = *e->image;
    const png_options& o = *e->options;
    png_set_write_fn(e->png, e->out, AppendToBytes, FlushNothing);
    png_set_IHDR(e->png, e->info, image.width, image.height, int(image.bits), ColourType(image.components),
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(e->png, PNG_FILTER_TYPE_BASE, o.filters);
    png_set_compression_level(e->png, o.level);
    if (o.strategy >= 0)
        png_set_compression_strategy(e->png, o.strategy);
    // This sets libpng's compression buffer size, which bounds each data chunk. For example, 7
    // splits a small image into many chunks.
    if (o.idat_bytes)
        png_set_compression_buffer_size(e->png, o.idat_bytes);
    const png_color palette[3] = {{1, 2, 3}, {200, 100, 50}, {9, 99, 199}};
    if (o.suggested_palette)
        png_set_PLTE(e->png, e->info, palette, 3);
    // Static so that the non-const char pointers in png_text refer to writable arrays that outlive
    // this call.
    static char comment_key[] = "Comment", comment[] = "written before the image data", after_key[] = "Description",
                after[] = "written after the image data, compressed and plain", software_key[] = "Software",
                software[] = "qz tests";
    if (o.ancillary) {
        png_set_gAMA_fixed(e->png, e->info, 45455);
        png_set_pHYs(e->png, e->info, 2835, 2835, PNG_RESOLUTION_METER);
        // Text set on info is written with png_write_info, ahead of the image data. Text and tIME
        // set on end_info are written by png_write_end, after it.
        png_text before[1] = {};
        before[0].compression = PNG_TEXT_COMPRESSION_NONE;
        before[0].key = comment_key;
        before[0].text = comment;
        png_set_text(e->png, e->info, before, 1);
        png_text end[2] = {};
        end[0].compression = PNG_TEXT_COMPRESSION_zTXt;
        end[0].key = after_key;
        end[0].text = after;
        end[1].compression = PNG_TEXT_COMPRESSION_NONE;
        end[1].key = software_key;
        end[1].text = software;
        png_set_text(e->png, e->end_info, end, 2);
        png_time stamp = {2024, 5, 6, 7, 8, 9};
        png_set_tIME(e->png, e->end_info, &stamp);
    }
    png_write_info(e->png, e->info);
    png_write_image(e->png, e->rows->data());
    png_write_end(e->png, e->end_info);
    return true;
}

// The raster (top row first, 16-bit samples little-endian) as libpng writes it.
bytes EncodePng(const raster& image, const png_options& options)
{
    // PNG stores 16-bit samples big-endian while the raster holds them low byte first, so a copy
    // has each byte pair swapped.
    raster file_order = image;
    if (image.bits == 16)
        for (size_t i = 0; i + 1 < file_order.pixels.size(); i += 2)
            std::swap(file_order.pixels[i], file_order.pixels[i + 1]);
    // Row pointers point into file_order, which must stay alive until encoding is done.
    std::vector<png_bytep> rows(image.height);
    for (uint32_t r = 0; r < image.height; ++r)
        rows[r] = file_order.pixels.data() + r * image.RowBytes();
    bytes out;
    png_encode e;
    e.image = &image;
    e.options = &options;
    e.rows = &rows;
    e.out = &out;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    e.info = png_create_info_struct(e.png);
    e.end_info = png_create_info_struct(e.png);
    const bool ok = EncodeWithLibpng(&e);
    // The end info is destroyed on its own because png_destroy_write_struct frees only the one
    // info struct passed to it.
    png_destroy_info_struct(e.png, &e.end_info);
    png_destroy_write_struct(&e.png, &e.info);
    EXPECT_TRUE(ok);
    // On failure the caller gets no bytes, and the EXPECT above reports it.
    return ok ? out : bytes();
}

// ---- chunks and streams made by hand --------------------------------------

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The CRC is kept apart from the data so that tests can keep a stale or wrong one when they edit a
// chunk.
struct chunk {
    std::string type;
    bytes data;
    uint32_t crc = 0;
};

// The PNG chunk CRC covers the four type bytes and then the data.
uint32_t Crc(const std::string& type, const bytes& data)
{
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty())  // crc32 of a null buffer restarts at 0
        crc = crc32_z(crc, data.data(), data.size());
    return uint32_t(crc);
}

chunk Chunk(const std::string& type, bytes data)
{
    chunk c{type, std::move(data), 0};
    c.crc = Crc(c.type, c.data);
    return c;
}

void PutBe32(bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Reads a big-endian 32-bit value, the byte order PNG uses for lengths and CRCs.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Splits a file back into chunks, starting after the signature. It stops at the first chunk whose
// declared length runs past the end of the file, so trailing bytes and cut chunks are dropped.
std::vector<chunk> Chunks(const bytes& png)
{
    std::vector<chunk> out;
    for (size_t at = sizeof(kSignature); at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        // The loop condition guarantees at + 12 <= size, so this subtraction cannot wrap, and a
        // huge declared length is compared without overflowing a sum.
        if (length > png.size() - at - 12)
            break;
        chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        c.data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
        c.crc = Be32(&png[at + 8 + length]);
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

// Each chunk's stored CRC is written as it is, so Assemble(Chunks(file)) gives back the file byte
// for byte.
bytes Assemble(const std::vector<chunk>& chunks)
{
    bytes out(kSignature, kSignature + sizeof(kSignature));
    for (const chunk& c : chunks) {
        PutBe32(out, uint32_t(c.data.size()));
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        PutBe32(out, c.crc);
    }
    return out;
}

// Where chunk `index` starts in the assembled file.
size_t Offset(const std::vector<chunk>& chunks, size_t index)
{
    // Each chunk takes 12 bytes of length, type and CRC plus its data. The first chunk starts at
    // byte 8.
    size_t at = sizeof(kSignature);
    for (size_t i = 0; i < index; ++i)
        at += 12 + chunks[i].data.size();
    return at;
}

size_t IndexOf(const std::vector<chunk>& chunks, const std::string& type, size_t from = 0)
{
    for (size_t i = from; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return i;
    // When the type is missing, the failure is recorded and size() is returned, so comparing the
    // result against size() also tests presence.
    ADD_FAILURE() << "no " << type << " chunk";
    return chunks.size();
}

size_t LastIndexOf(const std::vector<chunk>& chunks, const std::string& type)
{
    // Counting down with i-- > 0 reaches index 0 without an unsigned wrap.
    for (size_t i = chunks.size(); i-- > 0;)
        if (chunks[i].type == type)
            return i;
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// A header of compression, filter and interlace methods 0.
chunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour)
{
    // 13 bytes: width and height big-endian, then depth, colour type and the three method bytes.
    bytes data;
    PutBe32(data, width);
    PutBe32(data, height);
    data.insert(data.end(), {depth, colour, 0, 0, 0});
    return Chunk("IHDR", data);
}

// The stream cut into data chunks of `split` bytes (0: one chunk).
std::vector<chunk> Idats(const bytes& stream, size_t split = 0)
{
    std::vector<chunk> out;
    // Any split larger than the stream yields a single chunk.
    if (split == 0)
        split = stream.size() + 1;
    for (size_t at = 0; at < stream.size(); at += split)
        out.push_back(Chunk(
            "IDAT", bytes(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + split)))));
    // An empty stream still gets one empty data chunk, so the file has an IDAT.
    if (out.empty())
        out.push_back(Chunk("IDAT", {}));
    return out;
}

bytes Png(const chunk& ihdr, const bytes& stream, size_t split = 0)
{
    std::vector<chunk> chunks = {ihdr};
    for (chunk& c : Idats(stream, split))
        chunks.push_back(std::move(c));
    chunks.push_back(Chunk("IEND", {}));
    return Assemble(chunks);
}

struct deflate_options {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    // zlib takes negative window bits as a raw deflate stream with no header or checksum, which
    // the 8 MB stream test relies on.
    int window_bits = 15;
    size_t flush_every = 0;  // a sync flush (an empty stored block) after every so many input bytes
};

bytes Zlib(const bytes& data, const deflate_options& o = {})
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, o.level, Z_DEFLATED, o.window_bits, 8, o.strategy), Z_OK);
    // Beyond deflateBound, room is reserved for the sync flush markers: 16 bytes for each
    // flush_every bytes of input.
    bytes out(deflateBound(&z, uLong(data.size())) + 64 + (o.flush_every ? (data.size() / o.flush_every + 1) * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const size_t step = o.flush_every ? o.flush_every : data.size();
    size_t at = 0;
    // A do-while loop, so empty input still makes one Z_FINISH call and yields a complete, empty
    // stream.
    do {
        const size_t n = std::min(step, data.size() - at);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(n);
        at += n;
        // Every piece but the last ends in a sync flush, and the last ends the stream.
        const int flush = at == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
        const int ret = deflate(&z, flush);
        EXPECT_EQ(ret, flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    } while (at < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zlib header (method 8) with the window and dictionary flag given, its
// check bits set right.
void SetZlibHeader(bytes& stream, uint8_t window_log2_minus_8, bool preset_dictionary = false)
{
    // The high nibble holds the log2 window size minus 8, and the low nibble holds method 8.
    stream[0] = uint8_t(window_log2_minus_8 << 4 | 8);
    stream[1] = preset_dictionary ? 0x20 : 0;
    // The check bits make CMF x 256 + FLG a multiple of 31. For example, CMF 0x78 with FLG 0 gives
    // 30720 % 31 = 30, so 1 is added to make 0x7801. The outer % 31 turns a needed 31 into 0.
    stream[1] = uint8_t(stream[1] + (31 - (stream[0] * 256 + stream[1]) % 31) % 31);
}

// Rows as the file holds them: a filter type from 0 to 4 (at random), then
// bytes mixing runs, small steps and noise. Whatever the bytes, unfiltering
// them is defined, so both decoders must agree on the pixels.
bytes FilteredRows(uint32_t row_bytes, uint32_t rows, uint32_t seed)
{
    bytes out;
    uint32_t state = seed * 747796405u + 2891336453u;
    for (uint32_t r = 0; r < rows; ++r) {
        // The filter type of every row is random, so all five unfilters run in any order over
        // arbitrary bytes.
        out.push_back(uint8_t(Random(state) % 5));
        uint8_t v = uint8_t(Random(state));
        for (uint32_t i = 0; i < row_bytes; ++i) {
            const uint32_t n = Random(state);
            // A quarter of bytes jump to a new random value, a quarter step up by 0 to 4, and the
            // rest repeat the previous byte to form runs.
            if ((n & 3) == 0)
                v = uint8_t(n >> 8);
            else if ((n & 3) == 1)
                v = uint8_t(v + (n >> 8) % 5);
            out.push_back(v);
        }
    }
    return out;
}

// ---- loading both ways ----------------------------------------------------

struct loaded {
    bool ok = false;
    uint32_t width = 0, height = 0, components = 0, bits = 0;
    bytes pixels;
};

using png_loader = bool (*)(qzimage&, const qzpath&, bool, const qzimage_load_limits&);

// Pixels are copied only when the image holds any, so a failed load of either kind compares as an
// empty vector.
loaded Load(png_loader load, const std::string& path, bool top_first, const qzimage_load_limits& limits)
{
    qzimage image;
    loaded r;
    r.ok = load(image, qzpath(path.c_str()), top_first, limits);
    r.width = image.width;
    r.height = image.height;
    r.components = image.components;
    r.bits = image.bits;
    if (image.pixels.Count())
        r.pixels.assign(image.pixels.Data(), image.pixels.Data() + image.pixels.Count());
    return r;
}

qzimage_load_limits DefaultLimits()
{
    qzimage_load_limits limits;
    limits.Init();
    return limits;
}

// Reports the first mismatch, for example "first at byte 5: 12 and 13", or the two sizes when they
// differ.
std::string Difference(const bytes& a, const bytes& b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "first at byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
    return "none";
}

void ExpectSame(const loaded& direct, const loaded& reference)
{
    EXPECT_EQ(direct.ok, reference.ok);
    EXPECT_EQ(direct.width, reference.width);
    EXPECT_EQ(direct.height, reference.height);
    EXPECT_EQ(direct.components, reference.components);
    EXPECT_EQ(direct.bits, reference.bits);
    EXPECT_TRUE(direct.pixels == reference.pixels) << "pixels differ: " << Difference(direct.pixels, reference.pixels);
}

// Loads the file through LoadPng and through libpng alone, both row orders,
// and expects the same outcome and bytes. Returns LoadPng's results, top
// row first and bottom row first.
std::vector<loaded> ExpectSameAsLibpng(const std::string& path, const qzimage_load_limits& limits = DefaultLimits())
{
    std::vector<loaded> results;
    for (bool top_first : {true, false}) {
        SCOPED_TRACE(top_first ? "top row first" : "bottom row first");
        loaded direct = Load(&qzimage_loaders::LoadPng, path, top_first, limits);
        ExpectSame(direct, Load(&qzimage_loaders::LoadPngWithLibpng, path, top_first, limits));
        results.push_back(std::move(direct));
    }
    return results;
}

// As above, for a file that must load as `expected` (top row first).
void ExpectLoadsAs(const std::string& path, const raster& expected)
{
    const std::vector<loaded> results = ExpectSameAsLibpng(path);
    // The bottom-first load must equal the picture with its rows flipped.
    const raster orders[2] = {expected, expected.Flipped()};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "top row first" : "bottom row first");
        ASSERT_TRUE(results[i].ok);
        EXPECT_EQ(results[i].width, expected.width);
        EXPECT_EQ(results[i].height, expected.height);
        EXPECT_EQ(results[i].components, expected.components);
        EXPECT_EQ(results[i].bits, expected.bits);
        EXPECT_TRUE(results[i].pixels == orders[i].pixels)
            << "pixels differ from the picture written: " << Difference(results[i].pixels, orders[i].pixels);
    }
}

// "either" is for files whose outcome the test does not fix. For those, only agreement with libpng
// is checked.
enum class verdict { loads, fails, either };

struct file_case {
    std::string name;
    bytes file;
    verdict expect;
};

class PngDirect : public ::testing::Test {
 protected:
    // Each test gets a fresh temporary directory, and everything in it is removed afterwards.
    void SetUp() override { dir_ = qztest::MakeTempDir("png_direct"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& stem, const bytes& file)
    {
        const std::string path = dir_ + "/" + stem + ".png";
        EXPECT_TRUE(WriteFile(path, file)) << path;
        return path;
    }

    void ExpectCases(const std::vector<file_case>& cases)
    {
        for (const file_case& c : cases) {
            SCOPED_TRACE(c.name);
            // Every case is written to the same path, replacing the one before.
            const std::vector<loaded> results = ExpectSameAsLibpng(Write("case", c.file));
            if (c.expect != verdict::either) {
                EXPECT_EQ(results[0].ok, c.expect == verdict::loads);
            }
        }
    }

    std::string dir_;
};

// Names a filter set for traces. Any combination of filters reads as "all".
const char* FilterName(int filters)
{
    switch (filters) {
        case PNG_FILTER_NONE:
            return "none";
        case PNG_FILTER_SUB:
            return "sub";
        case PNG_FILTER_UP:
            return "up";
        case PNG_FILTER_AVG:
            return "average";
        case PNG_FILTER_PAETH:
            return "paeth";
        default:
            return "all";
    }
}

}  // namespace

// Every layout the direct path takes, each filter forced alone and all of
// them together, stored, fast and best compression, at one pixel (nothing
// to the left or above for Sub, Average and Paeth to use) and odd sizes.
TEST_F(PngDirect, LibpngFilesOfEveryLayoutFilterAndLevel)
{
    const int filter_sets[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                               PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    const uint32_t sizes[][2] = {{1, 1}, {3, 5}, {17, 9}};
    uint32_t seed = 1;
    // 4 layouts x 2 depths x 6 filter sets x 3 sizes x 3 levels = 432 files, each of a different
    // picture.
    for (uint32_t components = 1; components <= 4; ++components)
        for (uint32_t bits : {8u, 16u})
            for (int filters : filter_sets)
                for (const auto& size : sizes)
                    for (int level : {0, 1, 9}) {
                        SCOPED_TRACE(std::to_string(components) + " channels, " + std::to_string(bits) + " bits, " +
                                     FilterName(filters) + " filter, " + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + ", level " + std::to_string(level));
                        const raster image = Varied(size[0], size[1], components, bits, seed++);
                        png_options o;
                        o.filters = filters;
                        o.level = level;
                        ExpectLoadsAs(Write("small", EncodePng(image, o)), image);
                    }
}

// Rows are unfiltered where they were decoded, each moving down by one
// byte more than the one before: images of many rows, of rows of 1 KiB
// (stored), and of rows longer than 256 KiB.
TEST_F(PngDirect, LargeImagesOfManyAndLongRows)
{
    // 300x700 RGB gives 900-byte rows. 341x300 RGB gives 1023 bytes plus the filter byte, 1 KiB
    // per row, stored at level 0. 70000x2 RGBA gives 280000-byte rows, over 256 KiB.
    struct large {
        uint32_t width, height, components, bits;
        int level;
        int strategy;
    } cases[] = {
        {300, 700, 3, 8, 0, -1},
        {300, 700, 3, 8, 1, -1},
        {300, 700, 3, 8, 9, -1},
        {341, 300, 3, 8, 0, -1},
        {160, 400, 4, 16, 1, -1},
        {70000, 2, 4, 8, 1, -1},
        {300, 700, 3, 8, 6, Z_HUFFMAN_ONLY},
        {300, 700, 3, 8, 6, Z_RLE},
    };
    uint32_t seed = 1000;
    for (const large& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.components) +
                     " at " + std::to_string(c.bits) + " bits, level " + std::to_string(c.level) + ", strategy " +
                     std::to_string(c.strategy));
        const raster image = Varied(c.width, c.height, c.components, c.bits, seed++);
        png_options o;
        o.level = c.level;
        o.strategy = c.strategy;
        ExpectLoadsAs(Write("large", EncodePng(image, o)), image);
    }
}

// The data spread over many chunks (down to a few bytes each), with
// ancillary chunks before and after it, which the direct path skips.
TEST_F(PngDirect, DataInManyChunksAmongAncillaryChunks)
{
    struct spread {
        uint32_t width, height, components, bits;
        size_t idat_bytes;
        bool ancillary;
    } cases[] = {
        {17, 9, 4, 8, 7, false}, {17, 9, 4, 8, 7, true}, {17, 9, 1, 16, 64, true},     {17, 9, 2, 8, 1000, true},
        {17, 9, 3, 16, 0, true}, {1, 1, 1, 8, 7, true},  {300, 700, 3, 8, 1000, true},
    };
    uint32_t seed = 2000;
    for (const spread& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.components) +
                     " at " + std::to_string(c.bits) + " bits, chunks of " + std::to_string(c.idat_bytes) +
                     (c.ancillary ? ", ancillary chunks" : ""));
        const raster image = Varied(c.width, c.height, c.components, c.bits, seed++);
        png_options o;
        o.idat_bytes = c.idat_bytes;
        o.ancillary = c.ancillary;
        const bytes file = EncodePng(image, o);
        const std::vector<chunk> chunks = Chunks(file);
        size_t idats = 0;
        for (const chunk& ch : chunks)
            idats += ch.type == "IDAT";
        // A chunk size under 100 bytes must really split this data, or the case would test one
        // chunk.
        if (c.idat_bytes && c.idat_bytes < 100) {
            EXPECT_GE(idats, 2u);
        }
        if (c.ancillary) {
            // Confirms the ancillary text sits before the first data chunk and the compressed text
            // after the last.
            EXPECT_LT(IndexOf(chunks, "tEXt"), IndexOf(chunks, "IDAT"));
            EXPECT_GT(IndexOf(chunks, "zTXt"), LastIndexOf(chunks, "IDAT"));
        }
        ExpectLoadsAs(Write("spread", file), image);
    }
}

// Layouts the direct path leaves to libpng: interlaced, palette, grey below
// 8 bits, a transparency chunk, a suggested palette in a truecolour file.
TEST_F(PngDirect, LayoutsLeftToLibpng)
{
    uint32_t seed = 3000;
    for (uint32_t components = 1; components <= 4; ++components)
        for (uint32_t bits : {8u, 16u}) {
            SCOPED_TRACE("interlaced, " + std::to_string(components) + " channels, " + std::to_string(bits) + " bits");
            const raster image = Varied(17, 9, components, bits, seed++);
            png_options o;
            o.interlaced = true;
            ExpectLoadsAs(Write("interlaced", EncodePng(image, o)), image);
        }
    {
        SCOPED_TRACE("suggested palette");
        const raster image = Varied(17, 9, 3, 8, seed++);
        png_options o;
        o.suggested_palette = true;
        const bytes file = EncodePng(image, o);
        // IndexOf returns size() when no PLTE is found, so this checks that the palette was
        // written.
        EXPECT_LT(IndexOf(Chunks(file), "PLTE"), Chunks(file).size());
        ExpectLoadsAs(Write("suggested", file), image);
    }

    struct other {
        std::string name;
        std::function<bool(const std::string&)> write;
    };
    // Indices run 0 to 4, inside the five-colour palette of 15 bytes below. Levels run 0 to 15 and
    // are masked further for 1 and 2 bits.
    std::vector<uint8_t> indices(17 * 9), levels(17 * 9);
    for (size_t i = 0; i < indices.size(); ++i) {
        indices[i] = uint8_t(i * 7 % 5);
        levels[i] = uint8_t(i * 5 % 16);
    }
    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
    const raster grey8 = Varied(17, 9, 1, 8, seed++), rgb8 = Varied(17, 9, 3, 8, seed++),
                 rgb16 = Varied(17, 9, 3, 16, seed++);
    const std::vector<other> others = {
        {"palette", [&](const std::string& p) { return WritePalettePng(p, 17, 9, indices, rgb, {}); }},
        {"palette with alpha",
         [&](const std::string& p) {
             // The transparency chunk gives alphas for the first two palette entries only.
             return WritePalettePng(p, 17, 9, indices, rgb, {0, 99});
         }},
        {"grey 1 bit",
         [&](const std::string& p) {
             std::vector<uint8_t> bits1(levels.size());
             for (size_t i = 0; i < levels.size(); ++i)
                 bits1[i] = levels[i] & 1;
             return WriteLowBitGreyPng(p, 17, 9, 1, bits1);
         }},
        {"grey 2 bits",
         [&](const std::string& p) {
             std::vector<uint8_t> bits2(levels.size());
             for (size_t i = 0; i < levels.size(); ++i)
                 bits2[i] = levels[i] & 3;
             return WriteLowBitGreyPng(p, 17, 9, 2, bits2);
         }},
        {"grey 4 bits", [&](const std::string& p) { return WriteLowBitGreyPng(p, 17, 9, 4, levels); }},
        {"grey 8 bits with a transparent level",
         [&](const std::string& p) { return WriteTrnsPng(p, grey8, {grey8.pixels[3]}); }},
        {"RGB 8 bits with a transparent colour",
         [&](const std::string& p) {
             return WriteTrnsPng(p, rgb8, {rgb8.pixels[0], rgb8.pixels[1], rgb8.pixels[2]});
         }},
        {"RGB 16 bits with a transparent colour",
         [&](const std::string& p) {
             // The first transparent sample is built low byte first from the raster, so it equals
             // the red of the first pixel. The other two are arbitrary.
             return WriteTrnsPng(p, rgb16, {uint16_t(rgb16.pixels[0] | rgb16.pixels[1] << 8), 7, 9});
         }},
    };
    for (const other& c : others) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/other.png";
        ASSERT_TRUE(c.write(path));
        const std::vector<loaded> results = ExpectSameAsLibpng(path);
        EXPECT_TRUE(results[0].ok && results[1].ok);
    }
}

// Streams of kinds libpng's writer does not make: fixed codes alone, runs
// alone, no matches, stored blocks, empty stored blocks between rows, a
// small window, one byte per chunk, empty chunks; with every filter type
// in random order over arbitrary bytes, at 8 and 16 bits of every layout.
TEST_F(PngDirect, HandMadeStreamsOfEveryBlockKind)
{
    struct stream_kind {
        const char* name;
        deflate_options deflate;
        size_t split;
    };
    const stream_kind kinds[] = {
        {"default", {6, Z_DEFAULT_STRATEGY, 15, 0}, 0},
        {"fixed codes", {9, Z_FIXED, 15, 0}, 0},
        {"runs only", {6, Z_RLE, 15, 0}, 0},
        {"no matches", {6, Z_HUFFMAN_ONLY, 15, 0}, 0},
        {"stored", {0, Z_DEFAULT_STRATEGY, 15, 0}, 0},
        {"sync flushes", {6, Z_DEFAULT_STRATEGY, 15, 37}, 0},
        {"stored with sync flushes", {0, Z_DEFAULT_STRATEGY, 15, 10}, 0},
        {"512-byte window", {9, Z_DEFAULT_STRATEGY, 9, 0}, 0},
        {"one byte per chunk", {6, Z_DEFAULT_STRATEGY, 15, 0}, 1},
        {"three bytes per chunk", {1, Z_FIXED, 15, 0}, 3},
    };
    // PNG colour types for 1 to 4 channels: grey, grey-alpha, RGB and RGBA, indexed by channels -
    // 1.
    const uint8_t colours[] = {0, 4, 2, 6};
    uint32_t seed = 4000;
    for (const stream_kind& kind : kinds)
        for (uint32_t components = 1; components <= 4; ++components)
            for (uint8_t depth : {8, 16}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(components) + " channels, " +
                             std::to_string(depth) + " bits");
                const uint32_t width = 13, height = 7;
                // Row bytes exclude the filter byte. For example, 4 channels at 16 bits over 13
                // pixels gives 104 bytes.
                const bytes rows = FilteredRows(width * components * depth / 8, height, seed++);
                const chunk ihdr = Ihdr(width, height, depth, colours[components - 1]);
                const std::vector<loaded> results =
                    ExpectSameAsLibpng(Write("made", Png(ihdr, Zlib(rows, kind.deflate), kind.split)));
                // Any filter types 0 to 4 over any bytes decode, so every kind must load.
                EXPECT_TRUE(results[0].ok);
            }
    {
        SCOPED_TRACE("empty data chunks before, between and after");
        const bytes rows = FilteredRows(13 * 3, 7, seed++);
        // An empty data chunk goes first, then one after each 20-byte piece, the last of them just
        // before IEND.
        std::vector<chunk> chunks = {Ihdr(13, 7, 8, 2), Chunk("IDAT", {})};
        for (chunk& c : Idats(Zlib(rows), 20)) {
            chunks.push_back(std::move(c));
            chunks.push_back(Chunk("IDAT", {}));
        }
        chunks.push_back(Chunk("IEND", {}));
        EXPECT_TRUE(ExpectSameAsLibpng(Write("empty_idats", Assemble(chunks)))[0].ok);
    }
}

// One valid file, damaged in its chunks one way at a time.
TEST_F(PngDirect, DamagedChunksGiveLibpngsVerdict)
{
    png_options o;
    o.level = 9;
    o.idat_bytes = 64;
    o.ancillary = true;
    const raster image = Varied(17, 9, 4, 8, 5000);
    const bytes valid = EncodePng(image, o);
    const std::vector<chunk> chunks = Chunks(valid);
    // The split and reassembly round-trip, so every edit below differs from the valid file only
    // where intended.
    ASSERT_EQ(Assemble(chunks), valid);
    const size_t ihdr = IndexOf(chunks, "IHDR"), first_idat = IndexOf(chunks, "IDAT"),
                 last_idat = LastIndexOf(chunks, "IDAT"), iend = IndexOf(chunks, "IEND");
    const size_t mid_idat = (first_idat + last_idat) / 2, text_before = IndexOf(chunks, "tEXt"),
                 text_after = IndexOf(chunks, "tEXt", last_idat), ztxt = IndexOf(chunks, "zTXt");
    // At least five data chunks, so the first, middle and last are distinct chunks.
    ASSERT_GT(last_idat, first_idat + 3);
    ASSERT_LT(text_before, first_idat);

    auto edited = [&](const std::function<void(std::vector<chunk>&)>& edit) {
        std::vector<chunk> c = chunks;
        edit(c);
        return Assemble(c);
    };
    // A byte of chunk i's data changed; its CRC left or made right.
    auto flipped = [&](size_t i, size_t at, bool fix_crc) {
        return edited([=](std::vector<chunk>& c) {
            // XOR with 0x41 changes two bits of the byte. When fix_crc is set, the CRC is
            // recomputed so that only the content is wrong.
            c[i].data[at] ^= 0x41;
            if (fix_crc)
                c[i].crc = Crc(c[i].type, c[i].data);
        });
    };
    // A single bit of the stored CRC is flipped, leaving the data intact.
    auto bad_crc = [&](size_t i) { return edited([=](std::vector<chunk>& c) { c[i].crc ^= 0x00100000u; }); };
    auto cut = [&](size_t n) { return bytes(valid.begin(), valid.begin() + long(n)); };
    auto inserted = [&](size_t before, const chunk& extra) {
        return edited([&](std::vector<chunk>& c) { c.insert(c.begin() + long(before), extra); });
    };
    const chunk text = Chunk("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
    bytes huge_length = valid;
    {
        const size_t at = Offset(chunks, text_before);
        // The top byte of that chunk's length becomes 0x80, declaring at least 2^31 bytes, above
        // the PNG maximum of 2^31 - 1.
        huge_length[at] = 0x80;
    }

    std::vector<file_case> cases = {
        {"valid", valid, verdict::loads},
        {"data byte changed, CRC left", flipped(mid_idat, 10, false), verdict::fails},
        {"stream header byte changed, CRC made right", flipped(first_idat, 0, true), verdict::fails},
        {"stream header check byte changed, CRC made right", flipped(first_idat, 1, true), verdict::fails},
        {"deflate byte changed, CRC made right", flipped(mid_idat, 20, true), verdict::either},
        {"checksum byte changed, CRC made right", flipped(last_idat, chunks[last_idat].data.size() - 1, true),
         verdict::either},
        {"data CRC wrong", bad_crc(mid_idat), verdict::fails},
        {"last data CRC wrong", bad_crc(last_idat), verdict::fails},
        {"header CRC wrong", bad_crc(ihdr), verdict::fails},
        {"gAMA CRC wrong", bad_crc(IndexOf(chunks, "gAMA")), verdict::either},
        {"tEXt before the data, CRC wrong", bad_crc(text_before), verdict::either},
        {"tEXt after the data, CRC wrong", bad_crc(text_after), verdict::either},
        {"zTXt CRC wrong", bad_crc(ztxt), verdict::either},
        {"end chunk CRC wrong", bad_crc(iend), verdict::either},
        {"end chunk dropped", edited([&](std::vector<chunk>& c) { c.pop_back(); }), verdict::fails},
        {"bytes after the end chunk",
         [&] {
             bytes b = valid;
             b.insert(b.end(), {'t', 'r', 'a', 'i', 'l', 0, 1, 2});
             return b;
         }(),
         verdict::loads},
        {"a second file after the end chunk",
         [&] {
             bytes b = valid;
             b.insert(b.end(), valid.begin(), valid.end());
             return b;
         }(),
         verdict::loads},
        {"ancillary chunk between data chunks", inserted(mid_idat, text), verdict::either},
        {"ancillary chunk after the data, then more data", edited([&](std::vector<chunk>& c) {
             // An ancillary chunk follows the last data chunk, then four more data bytes, so the
             // data resumes after it.
             c.insert(c.begin() + long(last_idat) + 1, {text, Chunk("IDAT", {1, 2, 3, 4})});
         }),
         verdict::either},
        {"ancillary chunk after the data, then an empty data chunk", edited([&](std::vector<chunk>& c) {
             c.insert(c.begin() + long(last_idat) + 1, {text, Chunk("IDAT", {})});
         }),
         verdict::either},
        {"an empty data chunk after all others", inserted(iend, Chunk("IDAT", {})), verdict::either},
        {"data chunk with bytes after the stream", inserted(last_idat + 1, Chunk("IDAT", {0, 0, 0})), verdict::either},
        {"all data dropped",
         edited([&](std::vector<chunk>& c) { c.erase(c.begin() + long(first_idat), c.begin() + long(last_idat) + 1); }),
         verdict::fails},
        {"last data chunk dropped", edited([&](std::vector<chunk>& c) { c.erase(c.begin() + long(last_idat)); }),
         verdict::fails},
        {"unknown critical chunk", inserted(first_idat, Chunk("QZCK", {1, 2, 3})), verdict::fails},
        {"unknown ancillary chunks before and after the data", edited([&](std::vector<chunk>& c) {
             // The later insert is made first, so first_idat still indexes the first data chunk
             // for the second insert.
             c.insert(c.begin() + long(last_idat) + 1, Chunk("qzAx", {9, 8, 7}));
             // 5000 bytes of an unknown ancillary chunk before the data, which both paths must
             // skip.
             c.insert(c.begin() + long(first_idat), Chunk("qzAx", bytes(5000, 0x5A)));
         }),
         verdict::loads},
        {"ancillary chunk with the reserved bit", inserted(first_idat, Chunk("qzax", {1})), verdict::either},
        {"chunk type not letters", inserted(first_idat, Chunk("te#t", {1})), verdict::fails},
        {"chunk length of 2^31", huge_length, verdict::fails},
        {"tEXt before the header", inserted(0, text), verdict::either},
        {"a second header", inserted(ihdr + 1, chunks[ihdr]), verdict::either},
        {"header of 12 bytes", edited([&](std::vector<chunk>& c) {
             // One byte is dropped from the 13-byte header and its CRC recomputed, so only the
             // length is wrong.
             c[ihdr].data.pop_back();
             c[ihdr].crc = Crc("IHDR", c[ihdr].data);
         }),
         verdict::fails},
        {"palette in an RGBA file", inserted(first_idat, Chunk("PLTE", {1, 2, 3, 4, 5, 6})), verdict::either},
        {"transparency in an RGBA file", inserted(first_idat, Chunk("tRNS", {0, 1, 0, 2, 0, 3})), verdict::either},
        {"end chunk with data", edited([&](std::vector<chunk>& c) { c[iend] = Chunk("IEND", {0}); }), verdict::either},
        {"gAMA after the data", inserted(last_idat + 1, chunks[IndexOf(chunks, "gAMA")]), verdict::either},
    };
    // Cuts fall inside the signature, inside the header, in a data chunk's header and data, one
    // byte before the last data chunk ends, at IEND, and inside IEND's CRC.
    const size_t cuts[] = {
        0,
        4,
        sizeof(kSignature),
        Offset(chunks, ihdr) + 10,
        Offset(chunks, ihdr + 1),
        Offset(chunks, first_idat) + 8,
        Offset(chunks, first_idat) + 20,
        Offset(chunks, mid_idat),
        Offset(chunks, mid_idat) + 30,
        Offset(chunks, last_idat) + 12 + chunks[last_idat].data.size() - 1,
        Offset(chunks, last_idat + 1),
        Offset(chunks, iend),
        valid.size() - 4,
        valid.size() - 1,
    };
    // Every truncation must fail, on both paths.
    for (size_t n : cuts)
        cases.push_back({"cut after " + std::to_string(n) + " bytes", cut(n), verdict::fails});
    ExpectCases(cases);
}

// Faults inside the image data of otherwise sound files, at 8 and 16 bits.
TEST_F(PngDirect, DamagedImageDataGivesLibpngsVerdict)
{
    struct base {
        uint32_t width, height;
        uint8_t depth, colour;
        uint32_t row_bytes;
    } bases[] = {{13, 7, 8, 2, 39}, {5, 6, 16, 4, 20}};
    uint32_t seed = 6000;
    for (const base& b : bases) {
        SCOPED_TRACE(std::to_string(b.depth) + " bits");
        // Each row in the stream is preceded by its filter type byte.
        const uint32_t stride = b.row_bytes + 1;
        const bytes rows = FilteredRows(b.row_bytes, b.height, seed++);
        const chunk ihdr = Ihdr(b.width, b.height, b.depth, b.colour);
        const bytes stream = Zlib(rows);
        auto with_rows = [&](const std::function<void(bytes&)>& edit) {
            bytes r = rows;
            edit(r);
            return Png(ihdr, Zlib(r));
        };
        auto with_stream = [&](const std::function<void(bytes&)>& edit, size_t split = 0) {
            bytes s = stream;
            edit(s);
            return Png(ihdr, s, split);
        };
        bytes stored_nlen = Zlib(rows, {0, Z_DEFAULT_STRATEGY, 15, 0});
        stored_nlen[2 + 1 + 2] ^= 1;  // header, block type byte, LEN: the first byte of NLEN
        bytes two_streams = stream;
        two_streams.insert(two_streams.end(), stream.begin(), stream.end());
        // A complete stream, then two stray bytes in a data chunk of their own.
        std::vector<chunk> own = {ihdr, Chunk("IDAT", stream), Chunk("IDAT", {7, 7}), Chunk("IEND", {})};
        const bytes own_chunk_after = Assemble(own);

        const std::vector<file_case> cases = {
            {"valid", Png(ihdr, stream), verdict::loads},
            {"filter type 5 in the first row", with_rows([&](bytes& r) { r[0] = 5; }), verdict::fails},
            {"filter type 5 in a middle row", with_rows([&](bytes& r) { r[3 * stride] = 5; }), verdict::fails},
            {"filter type 255 in the last row", with_rows([&](bytes& r) { r[(b.height - 1) * stride] = 255; }),
             verdict::fails},
            {"a row too few", with_rows([&](bytes& r) { r.erase(r.end() - stride, r.end()); }), verdict::fails},
            {"a byte too few", with_rows([&](bytes& r) { r.pop_back(); }), verdict::fails},
            {"a row too many", with_rows([&](bytes& r) { r.insert(r.end(), rows.begin(), rows.begin() + stride); }),
             verdict::either},
            {"a byte too many", with_rows([&](bytes& r) { r.push_back(0); }), verdict::either},
            {"a row too many with a bad filter type", with_rows([&](bytes& r) { r.resize(r.size() + stride, 9); }),
             verdict::either},
            {"bytes after the stream", with_stream([](bytes& s) {
                 s.insert(s.end(), {0, 0, 0, 0, 1});
             }),
             verdict::either},
            {"a second stream after the first", Png(ihdr, two_streams), verdict::either},
            {"bytes after the stream in a chunk of their own", own_chunk_after, verdict::either},
            {"checksum wrong", with_stream([](bytes& s) { s.back() ^= 1; }), verdict::either},
            {"checksum missing", with_stream([](bytes& s) { s.erase(s.end() - 4, s.end()); }), verdict::either},
            {"checksum cut short", with_stream([](bytes& s) { s.erase(s.end() - 2, s.end()); }), verdict::either},
            {"stream cut in the middle", with_stream([](bytes& s) { s.resize(s.size() / 2); }), verdict::fails},
            {"header check bits wrong", with_stream([](bytes& s) { s[1] ^= 1; }), verdict::fails},
            {"preset dictionary", with_stream([](bytes& s) { SetZlibHeader(s, 7, true); }), verdict::fails},
            {"method 7", with_stream([](bytes& s) {
                 // Method 7 keeps the window nibble. FLG keeps its top three bits and gets new
                 // check bits, so only the method is wrong.
                 s[0] = uint8_t((s[0] & 0xF0) | 7);
                 s[1] = uint8_t((s[1] & 0xE0) + (31 - (s[0] * 256 + (s[1] & 0xE0)) % 31) % 31);
             }),
             verdict::fails},
            {"window of 64 KiB", with_stream([](bytes& s) { SetZlibHeader(s, 8); }), verdict::fails},
            {"block type 3", Png(ihdr, {0x78, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0}), verdict::fails},
            {"stored block length check wrong", Png(ihdr, stored_nlen), verdict::fails},
            {"empty stream", Png(ihdr, {}), verdict::fails},
        };
        ExpectCases(cases);
    }

    // Rows that repeat at 300 bytes, compressed with a 1 KiB window: the
    // header may declare 512 bytes but not 256, which the matches overreach.
    const bytes row = FilteredRows(299, 1, seed++);
    bytes rows;
    for (int i = 0; i < 8; ++i)
        rows.insert(rows.end(), row.begin(), row.end());
    // Window bits 10 give a 1 KiB window.
    bytes stream = Zlib(rows, {9, Z_DEFAULT_STRATEGY, 10, 0});
    const chunk ihdr = Ihdr(299, 8, 8, 0);
    // Nibble 1 declares 512 bytes, enough for 300-byte matches. The next line's nibble 0 declares
    // 256 bytes, which they overreach.
    SetZlibHeader(stream, 1);
    const bytes declared_512 = Png(ihdr, stream);
    SetZlibHeader(stream, 0);
    ExpectCases({{"matches within the declared window", declared_512, verdict::loads},
                 {"matches beyond the declared window", Png(ihdr, stream), verdict::either}});
}

// The header's own limits, and the pixel limit of the caller, at their edges.
TEST_F(PngDirect, HeaderAndSizeLimitsAtTheirEdges)
{
    auto image = [](uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 0) {
        // Channels by colour type: 0 is grey, 4 grey-alpha, 2 RGB, anything else four.
        const uint32_t channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
        // All-zero rows with filter 0. For example, 1000000 grey pixels is 1000001 bytes per row.
        const bytes rows((uint64_t(width) * channels * depth / 8 + 1) * height, 0);
        return Png(Ihdr(width, height, depth, colour), Zlib(rows, {1, Z_DEFAULT_STRATEGY, 15, 0}));
    };
    auto header = [](const std::function<void(bytes&)>& edit) {
        // IHDR bytes 0-3 are the width and 4-7 the height, then 8 depth, 9 colour, 10 compression,
        // 11 filter and 12 interlace. The CRC is recomputed so only the field is wrong.
        chunk h = Ihdr(4, 4, 8, 0);
        edit(h.data);
        h.crc = Crc("IHDR", h.data);
        // A 4x4 grey image: four rows of a filter byte and four samples.
        return Png(h, Zlib(bytes(4 * 5, 0)));
    };
    ExpectCases({
        {"1000000 pixels wide", image(1000000, 1), verdict::loads},
        {"1000001 pixels wide", image(1000001, 1), verdict::fails},
        {"1000000 rows", image(1, 1000000), verdict::loads},
        {"1000001 rows", image(1, 1000001), verdict::fails},
        {"width 0", header([](bytes& h) { h[3] = 0; }), verdict::fails},
        {"height 0", header([](bytes& h) { h[7] = 0; }), verdict::fails},
        {"width 2^31", header([](bytes& h) { h[0] = 0x80; }), verdict::fails},
        {"colour type 1", header([](bytes& h) { h[9] = 1; }), verdict::fails},
        {"RGB of 4 bits", header([](bytes& h) {
             h[8] = 4;
             h[9] = 2;
         }),
         verdict::fails},
        {"grey of 7 bits", header([](bytes& h) { h[8] = 7; }), verdict::fails},
        {"compression method 1", header([](bytes& h) { h[10] = 1; }), verdict::fails},
        {"filter method 1", header([](bytes& h) { h[11] = 1; }), verdict::fails},
        {"interlace method 2", header([](bytes& h) { h[12] = 2; }), verdict::fails},
    });

    const raster picture = Varied(17, 9, 4, 16, 7000);
    const std::string path = Write("limits", EncodePng(picture, {}));
    qzimage_load_limits limits = DefaultLimits();
    // 17 x 9 x 4 channels x 2 bytes = 1224 bytes, exactly what the picture needs.
    limits.max_pixel_bytes = picture.pixels.size();
    {
        SCOPED_TRACE("pixels exactly at the limit");
        EXPECT_TRUE(ExpectSameAsLibpng(path, limits)[0].ok);
    }
    limits.max_pixel_bytes = picture.pixels.size() - 1;
    {
        SCOPED_TRACE("pixels one byte over the limit");
        EXPECT_FALSE(ExpectSameAsLibpng(path, limits)[0].ok);
    }
}

// Chunks far beyond anything the image needs: an ancillary chunk and a data
// chunk longer than libpng's cap on chunk allocations (8 MB as built here),
// the same data in two chunks below it, and more text chunks than libpng
// keeps (1000). Whatever the library makes of them, LoadPng must make too.
TEST_F(PngDirect, OversizedChunksAndStreams)
{
    const raster picture = Varied(4, 4, 1, 8, 8000);
    const bytes valid = EncodePng(picture, {});
    const std::vector<chunk> chunks = Chunks(valid);
    const size_t first_idat = IndexOf(chunks, "IDAT");

    std::vector<chunk> big_text = chunks;
    // The lower-case first letter makes the chunk ancillary. Its 8000001 bytes exceed the
    // allocation cap given above.
    big_text.insert(big_text.begin() + long(first_idat), Chunk("qzBg", bytes(8000001, 'x')));
    std::vector<chunk> many_texts = chunks;
    // The 1200 chunks are inserted before the first data chunk.
    for (int i = 0; i < 1200; ++i)
        many_texts.insert(many_texts.begin() + long(first_idat), Chunk("tEXt", {'k', 0, uint8_t('a' + i % 26)}));

    // The rows after 1.6 million empty stored blocks: a valid stream of
    // just over 8 MB for 20 bytes of rows.
    bytes rows;
    // Each row is filter 0 and four bytes of the 4x4 grey picture.
    for (uint32_t y = 0; y < 4; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), picture.pixels.begin() + y * 4, picture.pixels.begin() + y * 4 + 4);
    }
    // A zlib header: 32 KiB window, method 8, valid check bits.
    bytes padded = {0x78, 0x01};
    padded.reserve(8100000);
    // Each 5 bytes is a non-final stored block with LEN 0 and NLEN 0xFFFF. 1600100 of them make
    // 8000500 bytes.
    for (int i = 0; i < 1600100; ++i)
        padded.insert(padded.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    // The rows as a raw deflate stream, whose final block ends the zlib stream.
    bytes raw = Zlib(rows, {6, Z_DEFAULT_STRATEGY, -15, 0});
    padded.insert(padded.end(), raw.begin(), raw.end());
    // The Adler-32 of the rows, big-endian, closes the stream.
    PutBe32(padded, uint32_t(adler32_z(1, rows.data(), rows.size())));
    const chunk ihdr = Ihdr(4, 4, 8, 0);

    ExpectCases({
        {"an ancillary chunk of 8000001 bytes", Assemble(big_text), verdict::either},
        {"1200 text chunks", Assemble(many_texts), verdict::loads},
        {"one data chunk of 8 MB", Png(ihdr, padded), verdict::either},
        {"the same stream in two data chunks", Png(ihdr, padded, padded.size() / 2 + 1), verdict::loads},
    });
}

// Faults in an image large enough that its rows are unfiltered well after
// they were decoded: a bad filter type in a row 256 KiB into the rows, in
// the row after it and in the last row, a row too many or too few, and a
// wrong checksum, found only after every row has been decoded.
TEST_F(PngDirect, DamagedLargeImagesGiveLibpngsVerdict)
{
    const uint32_t width = 300, height = 700, stride = width * 3 + 1;
    // 262144 / 901 = 290. Row 290 starts at byte 261290 and ends at 262191, so it straddles the
    // 256 KiB mark.
    const uint32_t straddling = uint32_t((256u << 10) / stride);
    const bytes rows = FilteredRows(width * 3, height, 9000);
    const chunk ihdr = Ihdr(width, height, 8, 2);
    auto with_rows = [&](const std::function<void(bytes&)>& edit) {
        bytes r = rows;
        edit(r);
        // Level 1, spread over 8192-byte data chunks.
        return Png(ihdr, Zlib(r, {1, Z_DEFAULT_STRATEGY, 15, 0}), 8192);
    };
    bytes bad_checksum = Zlib(rows, {1, Z_DEFAULT_STRATEGY, 15, 0});
    // One bit of the second-to-last Adler-32 byte is flipped.
    bad_checksum[bad_checksum.size() - 2] ^= 0x10;
    const bytes valid = with_rows([](bytes&) {});
    ExpectCases({
        {"valid", valid, verdict::loads},
        {"bad filter type in a row 256 KiB in", with_rows([&](bytes& r) { r[straddling * stride] = 6; }),
         verdict::fails},
        {"bad filter type in the row after it", with_rows([&](bytes& r) { r[(straddling + 1) * stride] = 6; }),
         verdict::fails},
        {"bad filter type in the last row", with_rows([&](bytes& r) { r[(height - 1) * stride] = 6; }), verdict::fails},
        {"a row too few", with_rows([&](bytes& r) { r.erase(r.end() - stride, r.end()); }), verdict::fails},
        {"a row too many", with_rows([&](bytes& r) { r.insert(r.end(), rows.begin(), rows.begin() + stride); }),
         verdict::either},
        {"checksum wrong", Png(ihdr, bad_checksum, 8192), verdict::either},
        {"cut in the last data chunk", bytes(valid.begin(), valid.end() - 100), verdict::fails},
    });
}

// From 8 MiB of pixels on, a second task faults in the image's pages while
// the rows are decoded: with a runner that gives it a thread of its own and
// with one that runs the tasks one after the other, in both row orders,
// for a sound file and for ones that fail only after their last row.
TEST_F(PngDirect, LargeImagesBesideAPageFillingTask)
{
    // 2048 x 1024 x 4 = 8388608 bytes, exactly 8 MiB of pixels.
    const uint32_t width = 2048, height = 1024, row_bytes = width * 4, stride = row_bytes + 1;
    bytes rows;
    rows.reserve(size_t(stride) * height);
    uint32_t state = 10000;
    for (uint32_t y = 0; y < height; ++y) {
        // Filter types cycle 0 to 4 down the rows. Every 97th byte is random and the rest follow a
        // gradient.
        rows.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < row_bytes; ++x)
            rows.push_back(x % 97 == 0 ? uint8_t(Random(state)) : uint8_t(x * 3 + y));
    }
    const chunk ihdr = Ihdr(width, height, 8, 6);
    const bytes stream = Zlib(rows, {1, Z_DEFAULT_STRATEGY, 15, 0});
    bytes bad_checksum = stream;
    bad_checksum.back() ^= 0x80;
    bytes cut = Png(ihdr, stream, 65536);
    // Dropping the last 40 bytes removes IEND and the tail of the data before it.
    cut.erase(cut.end() - 40, cut.end());
    const std::vector<file_case> cases = {
        {"valid", Png(ihdr, stream, 65536), verdict::loads},
        {"checksum wrong", Png(ihdr, bad_checksum, 65536), verdict::either},
        {"cut before the end", cut, verdict::fails},
    };
    // Task 0 runs on the calling thread and the others on threads of their own, all joined before
    // the runner returns.
    const qztask_runner threads = [](uint32_t count, const std::function<void(uint32_t)>& task) {
        std::vector<std::thread> others;
        for (uint32_t i = 1; i < count; ++i)
            others.emplace_back(task, i);
        task(0);
        for (std::thread& t : others)
            t.join();
    };
    const qztask_runner in_turn = [](uint32_t count, const std::function<void(uint32_t)>& task) {
        for (uint32_t i = 0; i < count; ++i)
            task(i);
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("paged", c.file);
        // libpng's result for each row order, against which both runners are compared.
        const loaded reference[2] = {Load(&qzimage_loaders::LoadPngWithLibpng, path, true, DefaultLimits()),
                                     Load(&qzimage_loaders::LoadPngWithLibpng, path, false, DefaultLimits())};
        if (c.expect != verdict::either) {
            EXPECT_EQ(reference[0].ok, c.expect == verdict::loads);
        }
        for (const auto& [runner_name, runner] : {std::pair{"own thread", threads}, std::pair{"in turn", in_turn}}) {
            SCOPED_TRACE(runner_name);
            qzimage_load_limits limits = DefaultLimits();
            limits.run_tasks = runner;
            for (int order = 0; order < 2; ++order) {
                SCOPED_TRACE(order == 0 ? "top row first" : "bottom row first");
                ExpectSame(Load(&qzimage_loaders::LoadPng, path, order == 0, limits), reference[order]);
            }
        }
    }
}
