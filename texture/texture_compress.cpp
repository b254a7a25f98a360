#include "texture/texture_compress.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzmemory_budget.h"
#include "base/qzsysfile.h"
#include "base/qzsystimer.h"
#include "codecs/basis/astc_blocks.h"
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_result.h"
#include "codecs/bcn/bcn.h"
#include "codecs/etc2/etc2.h"
#include "property/qz2file.h"
#include "property/qz2file_constants.h"
#include "property/qzbinaryvalue.h"
#include "texture/qzmip_chain.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_registry.h"

namespace {

void Log(bool is_error, const qzhashedname& format, const qzlogargs& args = qzlogargs())
{
    LogMessage(is_error, kTagTextureCompress, format, args);
}

// One counted failure of the compression; always false.
bool Fail(const qzconversion_context& context, const qzhashedname& format, const qzlogargs& args)
{
    ReportError(context, kTagTextureCompress, format, args);
    return false;
}

qzbasis::basis_mode BasisModeOf(int code)
{
    switch (code) {
        case kOutputBasisEtc1s:
            return qzbasis::basis_mode::kEtc1s;
        case kOutputBasisAstc4x4:
            return qzbasis::basis_mode::kAstc4x4;
        case kOutputBasisAstc5x5:
            return qzbasis::basis_mode::kAstc5x5;
        case kOutputBasisAstc6x6:
            return qzbasis::basis_mode::kAstc6x6;
        case kOutputBasisAstc8x8:
            return qzbasis::basis_mode::kAstc8x8;
        default:
            return qzbasis::basis_mode::kUastc;
    }
}

bool IsBasisCode(int code)
{
    return (code >= kOutputBasisEtc1s && code <= kOutputBasisUastcToo) || code == kOutputTtcBasis;
}
bool IsAstcCode(int code)
{
    return code >= kOutputAstc4x4 && code <= kOutputAstc8x8;
}
bool IsUncompressedCode(int code)
{
    return code == kOutputRawRgba || code == kOutputRawRgb || code == kOutputTtcRaw;
}
bool IsBcCode(int code)
{
    return code == kOutputBc || code == kOutputBc5 || code == kOutputTtcBc;
}

// Two channels for BC5 from any other count: the first two channels, a grey
// image giving (g, g).
qzimage ToTwoChannels(const qzimage& image)
{
    qzimage out;
    if (!out.Create(image.width, image.height, 2, 8, image.name))
        return out;
    const uint64_t n = uint64_t(image.width) * image.height;
    const uint8_t* s = image.pixels.Data();
    uint8_t* d = out.pixels.Data();
    const uint32_t c = image.components;
    for (uint64_t i = 0; i < n; ++i) {
        d[i * 2 + 0] = s[i * c];
        d[i * 2 + 1] = c >= 2 ? s[i * c + 1] : s[i * c];
    }
    return out;
}

// The ASTC road hands its kit B, G, R for three channels (and the second
// channel first for two); the engine's images are R, G, B and grey, alpha.
void SwapForKit(qzimage& level)
{
    uint8_t* p = level.pixels.Data();
    const uint64_t n = uint64_t(level.width) * level.height;
    if (level.components == 3) {
        for (uint64_t i = 0; i < n; ++i)
            std::swap(p[i * 3], p[i * 3 + 2]);
    } else if (level.components == 2) {
        for (uint64_t i = 0; i < n; ++i)
            std::swap(p[i * 2], p[i * 2 + 1]);
    }
}

bool LevelFits(const qzimage& level)
{
    return level.bits == 8 && level.components >= 1 && level.components <= 4 && level.width > 0 && level.height > 0 &&
           level.pixels.Count() >= uint64_t(level.width) * level.height * level.components;
}

uint32_t FullChainLevels(uint32_t width, uint32_t height)
{
    uint32_t m = width > height ? width : height;
    uint32_t levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

// Rows of one slab of a large level encoded for a file that is compressed
// while it is encoded: a band of blocks for each hardware thread (a
// megabyte of a 4096-wide level on eight), so that every core encodes while
// the compressor can start after the first slab.
uint32_t BcSlabRows()
{
    static const uint32_t rows = 4 * qzbcn::kBandBlockRows * std::max(8u, qzsysmisc::GetHardwareThreads());
    return rows;
}

// The block and texture type of a BC code for an image of c channels.
struct bc_choice {
    bool fits = false;  // false: the level loop reshapes such images first
    qzbcn::SourceFormat source = qzbcn::SourceFormat::kRGBA8;
    qzbcn::BlockFormat block = qzbcn::BlockFormat::kBC1;
    int32_t type = type_rgba;
};

bc_choice ChooseBc(int code, uint32_t c)
{
    if (code == kOutputBc5 && c == 2)  // the kit's second channel comes first, as for the other kits
        return {true, qzbcn::SourceFormat::kGR8, qzbcn::BlockFormat::kBC5, type_rg_rgtc2};
    if (code != kOutputBc5 && c == 3)
        return {true, qzbcn::SourceFormat::kRGB8, qzbcn::BlockFormat::kBC1, type_rgb_s3tc_dxt1};
    if (code != kOutputBc5 && c == 4)
        return {true, qzbcn::SourceFormat::kRGBA8, qzbcn::BlockFormat::kBC3, type_rgba_s3tc_dxt5};
    if (code != kOutputBc5 && c == 1)
        return {true, qzbcn::SourceFormat::kR8, qzbcn::BlockFormat::kBC4, type_r_rgtc1};
    return {};
}

// The record SaveTextureValue compresses for a value whose levels take
// `level_bytes`, up to the levels themselves (which end it but for the
// padding to 8 bytes): the record of the value without levels, its chunk
// sizes grown by theirs. False when the record does not end in the levels'
// chunk, as this expects.
bool RecordBeforeLevels(int32_t type, uint32_t width, uint32_t height, bool no_mipmaps, uint64_t level_bytes,
                        vecn<uint8_t>& prefix)
{
    using qz2file_format::kChunkHeaderSize;
    const auto pad8 = [](uint64_t n) { return (n + 7) & ~uint64_t{7}; };
    vecn<uint8_t> none;
    const qztexturevalue value(type, int32_t(width), int32_t(height), 1, 1, !no_mipmaps, none,
                               CountTextureLevels(type, int32_t(width), int32_t(height), no_mipmaps), 16.0f,
                               qzpath("aa"));
    prefix.Clear();
    qz2file::WriteBinaryObject(prefix, {&qztexturevalue::GetTypeDescriptor(), const_cast<qztexturevalue*>(&value)});
    const uint64_t n = prefix.Count();
    if (n < 2 * kChunkHeaderSize || qzbinary::LoadU64(prefix.Data() + 16) != n ||
        qzbinary::LoadU64(prefix.Data() + 24) != kChunkHeaderSize)
        return false;
    uint8_t* levels_chunk = prefix.Data() + n - kChunkHeaderSize;
    if (qzbinary::LoadU64(levels_chunk + 16) != kChunkHeaderSize ||
        qzbinary::LoadU64(levels_chunk + 24) != kChunkHeaderSize)
        return false;
    qzbinary::StoreU64(prefix, 16, n + pad8(level_bytes));
    qzbinary::StoreU64(prefix, n - kChunkHeaderSize + 16, kChunkHeaderSize + level_bytes);
    qzbinary::StoreU64(prefix, n - kChunkHeaderSize + 24, pad8(kChunkHeaderSize + level_bytes));
    return true;
}

// A compressed texture file written while its levels are still being
// encoded: the compressor starts on level 0 (two thirds of the bytes) while
// it is encoded and the smaller levels are made, instead of after them.
// The levels are encoded straight into the record (its start written
// first), so nothing is copied; the file's bytes are those SaveTextureValue
// writes for the finished value.
//
// The encoding side reports how much of the record is final (Encoded), then
// the end of the chain (Finished) or its failure (GiveUp); the writing side
// compresses the record, asking for each part before it reads it.
class filling_texture_file {
 public:
    // record: the record's storage, reserved whole (it never moves).
    filling_texture_file(const uint8_t* record, uint64_t size) : record_(record), size_(size) {}

    void Encoded(uint64_t bytes)
    {
        Tell([&] { encoded_ = bytes; });
    }
    void Finished()
    {
        Tell([&] { finished_ = true; });
    }
    void GiveUp()
    {
        Tell([&] { given_up_ = true; });
    }

    enum class outcome {
        written,
        encoding_failed,  // logged by the encoding side
        write_failed,     // the file could not be made or written: for the caller to log
        short_record,     // the chain gave fewer bytes than its size promised: nothing written
    };

    // Compresses and writes the file.
    outcome Write(const qzpath& destination, const qzconversion_context& context)
    {
        const qzcompress_filling_input filling{&filling_texture_file::Ready, this};
        vecn<uint8_t> file;
        const bool made = qz2file::MakeCompressed(destination, record_, size_, 1, qzstring8u(), file, &filling);
        {
            std::unique_lock<std::mutex> hold(lock_);
            grown_.wait(hold, [&] { return given_up_ || finished_; });
            if (given_up_)
                return outcome::encoding_failed;
            if (encoded_ != size_)
                return outcome::short_record;
        }
        context.BeforeOutputWrite();
        if (!made || !qzsysfile::AttemptWrite([&] { return qzsysfile::WriteFile(destination, file); }, write_error_))
            return outcome::write_failed;
        return outcome::written;
    }

    // Why the write failed (write_failed): the system's error number, taken
    // on the writing task's thread; 0 when unknown.
    int WriteError() const { return write_error_; }

 private:
    template <typename F>
    void Tell(F change)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            change();
        }
        grown_.notify_all();
    }

    // The compressor's question: is record[0 .. end) final?
    static bool Ready(void* self, size_t end)
    {
        filling_texture_file& f = *static_cast<filling_texture_file*>(self);
        std::unique_lock<std::mutex> hold(f.lock_);
        f.grown_.wait(hold, [&] { return f.given_up_ || f.finished_ || f.encoded_ >= end; });
        return !f.given_up_ && f.encoded_ >= end;
    }

    const uint8_t* const record_;
    const uint64_t size_;
    std::mutex lock_;
    std::condition_variable grown_;
    uint64_t encoded_ = 0;   // guarded by lock_
    bool finished_ = false;  // guarded by lock_
    bool given_up_ = false;
    int write_error_ = 0;  // guarded by lock_
};

}  // namespace

uint8_t* qzencoded_levels::AppendSpace(uint64_t size)
{
    const uint64_t old = data.Count();
    const uint64_t needed = old + size;
    if (needed > data.Capacity()) {
        const uint64_t grown = data.Capacity() * 3 / 2 + 64;
        data.Reserve(grown > needed ? grown : needed);
    }
    data.Resize(needed);
    ++level_count;
    return data.Data() + old;
}

void qzencoded_levels::AppendLevel(const uint8_t* bytes, uint64_t size)
{
    std::memcpy(AppendSpace(size), bytes, size);
}

void qzencoded_levels::DropLast(uint64_t size)
{
    data.Resize(data.Count() - size);
    --level_count;
}

namespace qztexture_compress {

uint32_t GetHeaderWord(const uint8_t* header, uint32_t word)
{
    const uint8_t* b = header + word * 4;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void SetHeaderWord(uint8_t* header, uint32_t word, uint32_t value)
{
    uint8_t* b = header + word * 4;
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
    b[2] = uint8_t(value >> 16);
    b[3] = uint8_t(value >> 24);
}

qzpath TtcPath(const qzpath& destination)
{
    const char16_t* u = destination.Data();
    const uint64_t n = destination.Length();
    uint64_t cut = n;
    for (uint64_t i = n; i > 1; --i) {
        const char16_t c = u[i - 1];
        if (c == u'/')
            break;
        if (c == u'.') {
            cut = i - 1;
            break;
        }
    }
    qzpath out(destination, 0, cut);
    out.Append(".ttc");
    return out;
}

bool WriteTtcFile(const qzpath& path, const ttc_header& header, const vecn<uint8_t>& payload, int mode)
{
    vecn<uint8_t> content;
    ttc_header h = header;
    const uint32_t raw_size = uint32_t(payload.Count());
    if (mode == 0) {
        SetHeaderWord(h.data(), kTtcWordStoredSize, raw_size);
        SetHeaderWord(h.data(), kTtcWordRawSize, raw_size);
        content.Reserve(kTtcHeaderSize + payload.Count());
        content.Append(h.data(), kTtcHeaderSize);
        content.Append(payload.Data(), payload.Count());
    } else {
        vecn<uint8_t> packed;
        const bool ok = mode == 2 ? qzcompress::Deflate(payload.Data(), payload.Count(), packed, 3)
                                  : qzcompress::CompressLzham(payload.Data(), payload.Count(), packed, 3);
        if (!ok || packed.Count() > UINT32_MAX)
            return false;
        SetHeaderWord(h.data(), kTtcWordStoredSize, uint32_t(packed.Count()));
        SetHeaderWord(h.data(), kTtcWordRawSize, raw_size);
        content.Reserve(kTtcHeaderSize + packed.Count());
        content.Append(h.data(), kTtcHeaderSize);
        content.Append(packed.Data(), packed.Count());
    }
    // A failed whole-file write leaves nothing of its own behind.
    return qzsysfile::WriteFile(path, content);
}

bool ReportTextureWriteFailure(const qzconversion_context& context, const qzhashedname& tag, const qzpath& path,
                               int error, bool blank_line)
{
    qzlogargs args;
    args.AddPath(path);
    if (error == 0) {
        ReportError(context, tag,
                    blank_line ? qzhashedname("(unable to write texture file '%s'. errors=%u)\n\n")
                               : qzhashedname("(unable to write texture file '%s'. errors=%u)\n"),
                    args);
        return false;
    }
    const std::string reason = qzplatform::ErrorText(error);  // the arguments point into it
    args.AddText(reason);
    ReportError(context, tag,
                blank_line ? qzhashedname("(unable to write texture file '%s': %s. errors=%u)\n\n")
                           : qzhashedname("(unable to write texture file '%s': %s. errors=%u)\n"),
                args);
    return false;
}

uint32_t AstcBlockForCode(int code)
{
    switch (code) {
        case kOutputAstc8x8:
            return 8;
        case kOutputAstc6x6:
            return 6;
        case kOutputAstc5x5:
            return 5;
        default:
            return 4;
    }
}

bool EncodeEtc2(const qzimage& level, qzencoded_levels& out, const qztask_runner& run)
{
    if (!LevelFits(level) || (level.components != 3 && level.components != 4))
        return false;
    const bool rgba = level.components == 4;
    qzetc2::EncodeOptions options;
    options.Init(rgba ? qzetc2::Format::kRgba8 : qzetc2::Format::kRgb8);
    options.metric = rgba ? qzetc2::ErrorMetric::kRgba : qzetc2::ErrorMetric::kNumeric;
    options.effort = 30.0f;
    const uint64_t n = uint64_t(level.width) * level.height;
    std::vector<float> texels;
    texels.resize(n * 4);
    const uint8_t* p = level.pixels.Data();
    const uint32_t c = level.components;
    for (uint64_t i = 0; i < n; ++i) {
        texels[i * 4 + 0] = p[i * c + 0] / 255.0f;
        texels[i * 4 + 1] = p[i * c + 1] / 255.0f;
        texels[i * 4 + 2] = p[i * c + 2] / 255.0f;
        texels[i * 4 + 3] = rgba ? p[i * c + 3] / 255.0f : 0.0f;
    }
    std::vector<uint8_t> bytes;
    const int r = qzetc2::EncodeLevel(texels.data(), level.width, level.height, options, &bytes, run);
    if (r != qzetc2::kOk) {
        qzlogargs args;
        args.AddText(qzetc2::ErrorString(r));
        Log(true, "(etc2 compression failed: %s)\n", args);
        return false;
    }
    out.AppendLevel(bytes.data(), bytes.size());
    out.texture_type = rgba ? type_rgba_etc2 : type_rgb_etc2;
    return true;
}

bool EncodeBc(const qzimage& level, int code, qzencoded_levels& out, const qztask_runner& run,
              const std::function<void(uint64_t encoded)>& slab_done)
{
    if (!LevelFits(level))
        return false;
    const bc_choice choice = ChooseBc(code, level.components);
    if (!choice.fits)
        return false;
    qzbcn::SourceImage source;
    source.format = choice.source;
    const qzbcn::BlockFormat block = choice.block;
    const int32_t type = choice.type;
    source.pixels = level.pixels.Data();
    source.source_size = level.pixels.Count();
    source.width = level.width;
    source.height = level.height;
    source.pitch = 0;
    const size_t size = qzbcn::LevelSize(block, level.width, level.height);
    const uint64_t level_start = out.data.Count();
    uint8_t* destination = out.AppendSpace(size);
    int r = qzbcn::kOk;
    const uint32_t slab_rows = BcSlabRows();
    if (!slab_done || level.height <= slab_rows) {
        r = qzbcn::EncodeLevel(source, block, destination, size, run);
    } else {
        // Blocks are encoded each on its own, so slabs of whole block rows
        // give the level's bytes, and each slab can be handed on at once.
        const uint64_t row_bytes = uint64_t(level.width) * level.components;
        for (uint32_t y = 0; y < level.height && r == qzbcn::kOk; y += slab_rows) {
            qzbcn::SourceImage slab = source;
            slab.pixels = source.pixels + y * row_bytes;
            slab.source_size = source.source_size - y * row_bytes;
            slab.height = std::min(slab_rows, level.height - y);
            const size_t at = qzbcn::LevelSize(block, level.width, y);
            const size_t slab_size = qzbcn::LevelSize(block, level.width, slab.height);
            r = qzbcn::EncodeLevel(slab, block, destination + at, slab_size, run);
            if (r == qzbcn::kOk)
                slab_done(level_start + at + slab_size);
        }
    }
    if (r != qzbcn::kOk) {
        out.DropLast(size);
        qzlogargs args;
        args.AddInt(r);
        Log(true, "compression returned an error %d\n", args);
        return false;
    }
    out.texture_type = type;
    return true;
}

bool EncodeAstc(const qzimage& source_level, int code, bool astc_block_by_code, qzencoded_levels& out,
                const qztask_runner& run)
{
    if (!LevelFits(source_level) || source_level.components < 3)
        return false;
    uint32_t block;
    int32_t type;
    bool bgra = false;
    qzimage widened;
    const qzimage* level = &source_level;
    if (source_level.components == 3) {
        widened = source_level.ToRgba();
        if (!widened.IsValid())
            return false;
        level = &widened;
        // The level loop handed the kit B, G, R; read it back as R, G, B.
        bgra = true;
        block = AstcBlockForCode(code);
        type = block == 8   ? type_rgb_astc_8x8
               : block == 6 ? type_rgb_astc_6x6
               : block == 5 ? type_rgb_astc_5x5
                            : type_rgb_astc_4x4;
    } else if (!astc_block_by_code) {
        block = 5;
        type = type_rgba_astc_5x5;
    } else {
        block = AstcBlockForCode(code);
        type = block == 8   ? type_rgba_astc_8x8
               : block == 6 ? type_rgba_astc_6x6
               : block == 5 ? type_rgba_astc_5x5
                            : type_rgba_astc_4x4;
    }
    // The thorough preset of astcenc: quality 98.
    qzbasis::astc_encoder encoder;
    if (encoder.Init(block, 98.0f, false, run ? qzsysmisc::GetHardwareThreads() : 1) != qzbasis::kOk) {
        Log(true, "(failed to allocate context)\n");
        return false;
    }
    std::vector<uint8_t> blocks;
    const int r = encoder.EncodeLevel(level->pixels.Data(), level->width, level->height, blocks, bgra, run);
    if (r != qzbasis::kOk) {
        qzlogargs args;
        args.AddText(qzbasis::ErrorString(r));
        Log(true, "(astc compression failed: %s)\n", args);
        return false;
    }
    out.AppendLevel(blocks.data(), blocks.size());
    out.texture_type = type;
    return true;
}

bool EncodeBasisu(const qzimage& image, bool mipmaps, int code, qzencoded_levels& out, const qztask_runner& run)
{
    if (!LevelFits(image))
        return false;
    qzbasis::compressor_params params;
    params.Init();
    params.SetMode(BasisModeOf(code));
    params.m_mip_gen = mipmaps;
    params.m_perceptual = false;
    qzbasis::source_image source;
    source.pixels = image.pixels.Data();
    source.width = image.width;
    source.height = image.height;
    source.components = image.components;
    qzbasis::compressor compressor;
    compressor.SetTaskRunner(run, qzsysmisc::GetHardwareThreads());
    if (compressor.Init(params, source) != qzbasis::kOk) {
        Log(true, "unable to init basis compressor\n");
        return false;
    }
    const int r = compressor.Process();
    if (r != qzbasis::kOk) {
        qzlogargs args;
        args.AddUInt(static_cast<uint32_t>(r));
        Log(true, "unable to process image. code=%u\n", args);
        return false;
    }
    const std::vector<uint8_t>& file = compressor.GetOutput();
    out.AppendLevel(file.data(), file.size());
    out.level_count = FullChainLevels(image.width, image.height);
    out.texture_type = type_basisu;
    return true;
}

void LogTextureWritten(const qzpath& destination, int32_t texture_type, uint32_t width, uint32_t height)
{
    const std::string_view type_name = GetTextureTypeName(texture_type);
    qzlogargs args;
    args.AddPath(destination)
        .AddBytes(type_name.data(), type_name.size())
        .AddInt(int32_t(width))
        .AddInt(int32_t(height));
    Log(false, "texture '%s':  type=%s  size=%dx%d\n", args);
}

bool CompressToTextureFile(const qzimage& input, const qzpath& destination, const qztexture_write_options& options,
                           const qzconversion_context& context)
{
    int code = options.output_format;
    const bool mipmaps = options.mipmaps;
    // Every step below reads bytes as 8-bit samples.
    qzimage reduced;
    const qzimage* image = &input;
    if (input.bits == 16) {
        reduced = input.To8Bit();
        image = &reduced;
    }
    const uint32_t components = image->components;
    if ((code == kOutputEtc2 || code == kOutputTtcEtc2) && components != 3 && components != 4) {
        qzlogargs args;
        args.AddUInt(components);
        Log(false, "  etc2 texture adjustment: %u component input image is using uncompressed format\n", args);
        code = kOutputRawRgba;
    }
    // An image lost to a failed allocation is no wrong input: the job that
    // runs this step reports it as out of memory (AllocationFailed).
    if (!image->IsValid() && AllocationFailed())
        return false;
    if (components < 1 || components > 4 || !LevelFits(*image)) {
        qzlogargs args;
        args.AddInt(int32_t(components));
        return Fail(context, "(wrong number of incomponents=%d. errors=%u)\n\n", args);
    }

    // Widen the channel counts the block kits cannot take as they are. The
    // block encoders that need colour read four bytes a pixel, so narrower
    // images are widened rather than read past their end.
    const bool widen =
        ((code == kOutputBc || code == kOutputTtcBc) && components == 2) || (IsAstcCode(code) && components < 3);
    const bool narrow = !widen && code == kOutputBc5 && components != 2;
    const auto reshape = [widen](const qzimage& in) { return widen ? in.GreyToRgba() : ToTwoChannels(in); };
    qzimage reshaped;
    if (widen || narrow) {
        reshaped = reshape(*image);
        image = &reshaped;
    }
    if (!image->IsValid()) {
        qzlogargs args;
        args.AddInt(int32_t(components));
        return Fail(context, "(wrong number of incomponents=%d. errors=%u)\n\n", args);
    }

    qzencoded_levels levels;
    const uint32_t width = image->width;
    const uint32_t height = image->height;
    if (IsBasisCode(code)) {
        if (!EncodeBasisu(*image, mipmaps, code, levels, context.run_tasks)) {
            return Fail(context, "(unable to create bu image. errors=%u)\n\n", qzlogargs());
        }
    } else {
        const uint32_t c = image->components;
        levels.texture_type = c == 1 ? type_r : c == 2 ? type_rg : type_rgba;
        // A source that brought its own levels keeps them: the chain is
        // those, however many, rather than levels built from the first.
        const std::span<const qzimage> own = options.own_levels;
        const auto is_last = [&](uint32_t index, uint32_t w, uint32_t h) {
            if (!own.empty())
                return index == own.size();
            return !mipmaps || (w == 1 && h == 1);
        };
        // Each level from the one before: the bytes of resampling the full
        // image, at a fraction of the reads.
        uint64_t total = 0;
        uint32_t level_count = 0;
        const bc_choice bc = ChooseBc(code, c);
        if (IsBcCode(code) && bc.fits) {
            // Room for every level at once, so that the encoders write in
            // place and the payload never moves while it grows (which a
            // file compressed while it is encoded relies on).
            for (uint32_t w = width, h = height;; w = w > 1 ? w >> 1 : 1, h = h > 1 ? h >> 1 : 1) {
                total += qzbcn::LevelSize(bc.block, w, h);
                if (is_last(level_count++, w, h))
                    break;
            }
            levels.data.Reserve(total);
        }
        // Encodes the chain into `levels`, calling level_done after each
        // level and slab_done (given the bytes now final) after each slab of
        // a large BC level; false (counted and logged) when a level fails.
        const auto encode_chain = [&](const std::function<void()>& level_done,
                                      const std::function<void(uint64_t)>& slab_done) {
            uint32_t lw = width;
            uint32_t lh = height;
            qzmip_chain chain(*image, context.run_tasks);
            for (uint32_t index = 0;; ++index) {
                // The first level is the image itself: read in place, copied
                // only where a step below changes it.
                qzimage made;
                const qzimage* level = image;
                bool ok = true;
                if (index != 0 && !own.empty()) {
                    // Read by the kit as the first level is.
                    level = &own[index - 1];
                    if (level->bits == 16) {
                        made = level->To8Bit();
                        level = &made;
                    }
                    if (widen || narrow) {
                        made = reshape(*level);
                        level = &made;
                    }
                    ok = level->width == lw && level->height == lh && level->components == image->components;
                } else if (lw != width || lh != height) {
                    made = chain.Level(lw, lh);
                    level = &made;
                }
                ok = ok && level->IsValid();
                if (ok && (code == kOutputRawRgba || code == kOutputTtcRaw) && level->components == 3) {
                    made = level->ToRgba();
                    level = &made;
                }
                if (!ok) {
                    // Resize refused the size; nothing sensible can follow.
                } else if (IsUncompressedCode(code)) {
                    levels.AppendLevel(level->pixels.Data(), level->pixels.Count());
                } else if (code == kOutputEtc2 || code == kOutputTtcEtc2) {
                    ok = EncodeEtc2(*level, levels, context.run_tasks);
                } else if (IsBcCode(code)) {
                    // The block kit reads the channels in the engine's order.
                    ok = EncodeBc(*level, code, levels, context.run_tasks, slab_done);
                } else if (IsAstcCode(code)) {
                    if (level != &made)
                        made = *level;
                    SwapForKit(made);
                    ok = EncodeAstc(made, code, options.astc_block_by_code, levels, context.run_tasks);
                } else {
                    ok = false;
                }
                if (!ok) {
                    qzlogargs args;
                    args.AddUInt(index);
                    args.AddPath(destination);
                    Fail(context, "(unable to encode level %u of '%s'. errors=%u)\n\n", args);
                    return false;
                }
                if (level_done)
                    level_done();
                if (is_last(index, lw, lh))
                    return true;
                lw = lw >> 1 ? lw >> 1 : 1;
                lh = lh >> 1 ? lh >> 1 : 1;
            }
        };

        // A compressed file of BC levels is compressed while they are
        // encoded, on a thread of the run's pool when one is idle (else
        // after them, on this one).
        const bool no_mipmaps = level_count < 2;
        vecn<uint8_t> record;
        if (!IsTtcOutput(qzoutput_format(code)) && options.compress_file && IsBcCode(code) && bc.fits &&
            RecordBeforeLevels(bc.type, width, height, no_mipmaps, total, record)) {
            const uint64_t prefix = record.Count();
            const uint64_t tail = ((total + 7) & ~uint64_t{7}) - total;
            record.Reserve(prefix + total + tail);
            levels.data.Swap(record);
            filling_texture_file file(levels.data.Data(), prefix + total + tail);
            bool encoded = false;
            auto outcome = filling_texture_file::outcome::encoding_failed;
            const auto encode = [&] {
                encoded = encode_chain([&] { file.Encoded(levels.data.Count()); },
                                       [&](uint64_t bytes) { file.Encoded(bytes); });
                if (encoded) {
                    levels.data.Resize(levels.data.Count() + tail);
                    file.Encoded(levels.data.Count());
                    file.Finished();
                } else {
                    file.GiveUp();
                }
            };
            const auto write = [&] { outcome = file.Write(destination, context); };
            if (context.run_tasks) {
                context.run_tasks(2, [&](uint32_t task) { task == 0 ? encode() : write(); });
            } else {
                encode();
                if (encoded)
                    write();
            }
            if (!encoded)
                return false;
            if (outcome == filling_texture_file::outcome::write_failed)
                return ReportTextureWriteFailure(context, kTagTextureCompress, destination, file.WriteError(), true);
            if (outcome == filling_texture_file::outcome::written) {
                LogTextureWritten(destination, bc.type, width, height);
                return true;
            }
            // The record is short of what its size promised: the levels
            // there are, saved the usual way.
            const uint64_t encoded_bytes = levels.data.Count() - prefix - tail;
            record.Clear();
            record.Append(levels.data.Data() + prefix, encoded_bytes);
            levels.data.Swap(record);
        } else if (!encode_chain(nullptr, nullptr)) {
            return false;
        }
    }

    if (IsTtcOutput(qzoutput_format(code))) {
        ttc_header header{};
        SetHeaderWord(header.data(), kTtcWordMagic, kTtcMagic);
        SetHeaderWord(header.data(), kTtcWordHeaderSize, kTtcHeaderSize);
        SetHeaderWord(header.data(), kTtcWordWidth, width);
        SetHeaderWord(header.data(), kTtcWordHeight, height);
        SetHeaderWord(header.data(), kTtcWordLevels, levels.level_count);
        SetHeaderWord(header.data(), kTtcWordFormat, kTtcFormatBase + uint32_t(code - kOutputTtcRaw));
        const qzpath path = TtcPath(destination);
        if (context.Verbose()) {
            qzlogargs args;
            args.AddPath(path).AddInt(0).AddInt(0).AddInt(256).AddUInt(width).AddUInt(height);
            Log(false, "%s -> %d %d %d  size=%ux%u\n", args);
        }
        // A .basis file is compressed already: stored.
        const int mode = code == kOutputTtcBasis ? 0 : (options.compress_file ? 1 : 0);
        context.BeforeOutputWrite();
        int error = 0;
        if (!qzsysfile::AttemptWrite([&] { return WriteTtcFile(path, header, levels.data, mode); }, error))
            return ReportTextureWriteFailure(context, kTagTextureCompress, path, error, true);
        return true;
    }

    // Saved from its value: a written texture is nobody's shared texture,
    // so it never enters the registry.
    const bool no_mipmaps = levels.level_count < 2;
    const qztexturevalue value(levels.texture_type, int32_t(width), int32_t(height), 1, 1, !no_mipmaps, levels.data,
                               CountTextureLevels(levels.texture_type, int32_t(width), int32_t(height), no_mipmaps),
                               16.0f, qzpath("aa"));
    context.BeforeOutputWrite();
    int error = 0;
    if (!qzsysfile::AttemptWrite([&] { return SaveTextureValue(value, destination, options.compress_file ? 1 : 0); },
                                 error))
        return ReportTextureWriteFailure(context, kTagTextureCompress, destination, error, true);
    LogTextureWritten(destination, levels.texture_type, width, height);
    return true;
}

}  // namespace qztexture_compress
