// WAV to ".tsb" conversion and the sound-effect writer.
#include "property/qzsyssound.h"

#include <cstring>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"

namespace {

// The format tag of uncompressed integer samples, and the one whose
// subformat GUID names the encoding.
constexpr uint32_t kPcmTag = 1;
constexpr uint32_t kExtensibleTag = 0xFFFE;
// "RIFF", the file size, "WAVE": the first chunk header follows.
constexpr uint64_t kRiffHeaderBytes = 12;
constexpr uint64_t kChunkHeaderBytes = 8;
// The format chunk's fields, from its payload's start.
constexpr uint64_t kFormatTagAt = 0;
constexpr uint64_t kChannelsAt = 2;
constexpr uint64_t kSampleRateAt = 4;
constexpr uint64_t kBitsAt = 14;
constexpr uint32_t kBaseFormatBytes = 16;
// WAVE_FORMAT_EXTENSIBLE: the subformat GUID at 24 of a 40-byte chunk;
// the standard subformats are a format tag in its first two bytes followed
// by these fourteen.
constexpr uint64_t kSubFormatAt = 24;
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t ReadU16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t ReadU32(const uint8_t* p)
{
    return ReadU16(p) | ReadU16(p + 2) << 16;
}

const char* FormatName(uint32_t channels, uint32_t bits)
{
    if (channels == 1 && bits == 8)
        return "mono8";
    if (channels == 1 && bits == 16)
        return "mono16";
    if (channels == 2 && bits == 8)
        return "stereo8";
    if (channels == 2 && bits == 16)
        return "stereo16";
    return nullptr;
}

bool LooksLikeChunkId(const uint8_t* bytes, uint64_t length, uint64_t at)
{
    if (length - at < 4)
        return false;
    for (uint64_t i = 0; i < 4; ++i) {
        if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7E)
            return false;
    }
    return true;
}

// Where the chunk after one ending at `end` begins: after a pad byte when
// the size is odd. Some writers leave the pad byte out; a chunk identifier
// is four printable characters, so when one stands right at `end` and none
// after the pad, the file is taken as written without it.
uint64_t NextChunk(const uint8_t* bytes, uint64_t length, uint64_t end, uint64_t size)
{
    if (size % 2 == 0 || end >= length)
        return end;
    if (LooksLikeChunkId(bytes, length, end) && !LooksLikeChunkId(bytes, length, end + 1))
        return end;
    return end + 1;
}

// The file name without its extension (the text from its last '.', unless
// that '.' is the first character).
qzpath WithoutExtension(const qzpath& name)
{
    uint64_t dot = name.Length();
    for (uint64_t i = name.Length(); i > 1; --i) {
        if (name[i - 1] == u'.') {
            dot = i - 1;
            break;
        }
    }
    return qzpath(name, 0, dot);
}

// Where a WAV file's chunks lie, as far as its first bytes show them.
struct wav_layout {
    uint64_t data_at = 0;
    uint64_t sample_bytes = 0;  // whole samples of the data chunk
    // The bytes read ended before the chunks the sound needs were found:
    // the file may still hold them further on.
    bool head_ended = false;
};

// The chunk walk over bytes[0, length), the first bytes of a file of
// file_length bytes (the whole file when they are equal): a chunk "fits"
// when the file holds it, whether or not it was read.
qzwav_result ReadLayout(const uint8_t* bytes, uint64_t length, uint64_t file_length, qzwav_header& header,
                        wav_layout& layout)
{
    header = qzwav_header();
    if (bytes == nullptr || length < kRiffHeaderBytes)
        return qzwav_result::kTooShort;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return qzwav_result::kNotWave;

    // The RIFF size is not trusted: the walk ends at the file's end. A chunk
    // whose payload runs past the end ends it too. Positions are 64-bit so
    // no size can wrap them.
    const uint8_t* format = nullptr;
    uint64_t data_size = 0;
    bool data_found = false;
    bool data_past_end = false;
    uint64_t at = kRiffHeaderBytes;
    while (length - at >= kChunkHeaderBytes && (format == nullptr || !data_found)) {
        const uint64_t size = ReadU32(bytes + at + 4);
        const uint64_t payload = at + kChunkHeaderBytes;
        const bool fits = size <= file_length - payload;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && format == nullptr) {
            if (!fits)
                return qzwav_result::kTooShort;
            if (size > length - payload) {
                layout.head_ended = true;
                return qzwav_result::kNoFormatChunk;
            }
            format = bytes + payload;
            header.format_size = static_cast<uint32_t>(size);
        } else if (std::memcmp(bytes + at, "data", 4) == 0 && !data_found) {
            data_found = true;
            layout.data_at = payload;
            data_size = size;
            data_past_end = !fits;
        }
        if (!fits)
            break;
        // The next chunk lies beyond the bytes read, or its pad byte cannot
        // be judged from them (NextChunk looks at up to 5 bytes on).
        const uint64_t end = payload + size;
        if (size > length - payload || (size % 2 != 0 && length - end < 5 && length < file_length))
            at = length;
        else
            at = NextChunk(bytes, length, end, size);
    }
    if ((format == nullptr || !data_found) && !data_past_end && length < file_length)
        layout.head_ended = true;
    if (format == nullptr)
        return qzwav_result::kNoFormatChunk;
    if (header.format_size < kBaseFormatBytes)
        return qzwav_result::kShortFormatChunk;
    header.format_tag = ReadU16(format + kFormatTagAt);
    header.channels = ReadU16(format + kChannelsAt);
    header.rate = ReadU32(format + kSampleRateAt);
    header.bits = ReadU16(format + kBitsAt);
    if (header.format_tag == kExtensibleTag) {
        if (header.format_size < kExtensibleFormatBytes)
            return qzwav_result::kShortFormatChunk;
        const uint8_t* guid = format + kSubFormatAt;
        if (std::memcmp(guid + 2, kSubFormatBase, sizeof kSubFormatBase) == 0)
            header.format_tag = ReadU16(guid);
    }
    // Compressed samples have the same channel and bit fields as PCM: taken
    // as PCM they would turn into noise.
    if (header.format_tag != kPcmTag)
        return qzwav_result::kNotPcm;
    if (FormatName(header.channels, header.bits) == nullptr)
        return qzwav_result::kBadFormat;
    if (header.rate == 0)
        return qzwav_result::kZeroRate;
    if (!data_found)
        return qzwav_result::kNoDataChunk;
    if (data_past_end)
        return qzwav_result::kDataPastEnd;
    // Whole samples only: a 16-bit stream's odd last byte is dropped.
    layout.sample_bytes = data_size * 8 / header.bits * (header.bits / 8);
    return qzwav_result::kOk;
}

// Enough of a WAV file to hold the chunks before its samples.
constexpr uint64_t kHeadBytes = uint64_t(64) << 10;

bool SamplesFit(const qzpath& source, uint64_t sample_bytes)
{
    const uint64_t most = qzsyssound::MaxSampleBytes();
    if (sample_bytes <= most)
        return true;
    LogMessage(true, "convert_wav_sound",
               "(failed to load sound '%s'. %u bytes of samples: a sound file holds at most %u bytes of samples)\n\n",
               qzlogargs().AddPath(source).AddUInt(sample_bytes).AddUInt(most));
    return false;
}

}  // namespace

namespace qzsyssound {

qzwav_result ParseWav(const uint8_t* bytes, uint64_t length, qzsoundeffect_data& sound, qzwav_header& header)
{
    wav_layout layout;
    const qzwav_result result = ReadLayout(bytes, length, length, header, layout);
    if (result != qzwav_result::kOk)
        return result;
    sound.format = qzstring8u(FormatName(header.channels, header.bits));
    sound.frequency = static_cast<float>(header.rate);
    sound.data.Clear();
    if (layout.sample_bytes > 0)
        sound.data.Append(bytes + layout.data_at, layout.sample_bytes);
    return qzwav_result::kOk;
}

bool ReadWavHead(const uint8_t* head, uint64_t length, uint64_t file_length, qzsoundeffect_data& sound,
                 qzwav_header& header, uint64_t& sample_bytes)
{
    wav_layout layout;
    if (length > file_length || ReadLayout(head, length, file_length, header, layout) != qzwav_result::kOk ||
        layout.head_ended)
        return false;
    sound.format = qzstring8u(FormatName(header.channels, header.bits));
    sound.frequency = static_cast<float>(header.rate);
    sample_bytes = layout.sample_bytes;
    return true;
}

uint64_t MaxSampleBytes()
{
    // Measured on the longest format name: no shorter one pads to more.
    qzsoundeffect_data empty;
    empty.format = qzstring8u("stereo16");
    vecn<uint8_t> payload;
    // The data chunk holds the samples bare, padded to 8 bytes, after the
    // rest measured here: a multiple of 8, so the sound fits exactly when
    // its sample bytes do.
    const uint64_t rest = qz2file::WriteBinaryObject(payload, {&qzsoundeffect_data::GetTypeDescriptor(), &empty});
    return qzcompress::kMaxDecodedSize - rest;
}

const char* WavFormatTagName(uint32_t tag)
{
    static constexpr struct {
        uint32_t tag;
        const char* name;
    } kNames[] = {{1, "PCM"},    {2, "ADPCM"},        {3, "IEEE float"},      {6, "A-law"},
                  {7, "mu-law"}, {0x11, "IMA ADPCM"}, {0x55, "MPEG layer 3"}, {0xFFFE, "extensible"}};
    for (const auto& known : kNames) {
        if (known.tag == tag)
            return known.name;
    }
    return "unknown";
}

void LogError(const char* format, const qzpath& path)
{
    LogMessage(true, "qzsyssound", qzhashedname(format, static_cast<uint32_t>(std::strlen(format))),
               qzlogargs().AddPath(path));
}

bool SaveSoundEffect(const qzpath& path, const qzsoundeffect_data& sound)
{
    if (sound.data.IsEmpty()) {
        LogError("(unable to save sound '%s', no memory block exists)\n", path);
        return false;
    }
    qz2file file;
    return file.SaveBinary(path, {&qzsoundeffect_data::GetTypeDescriptor(), const_cast<qzsoundeffect_data*>(&sound)}, 1,
                           qzstring8u());
}

}  // namespace qzsyssound

bool convert_wav_sound(const qzpath& file_name, const qzpath& input_folder, const qzpath& output_folder,
                       const qzconversion_context* context)
{
    const qzpath source = input_folder + file_name;
    qzsoundeffect_data sound;
    qzwav_header header;
    // A sound too large to be read back is refused from the file's first
    // bytes, before gigabytes of samples are read for nothing; a file whose
    // first bytes do not show it is judged once read.
    const int64_t file_size = qzsysfile::GetFileSize(source);
    if (file_size > 0 && uint64_t(file_size) > qzsyssound::MaxSampleBytes()) {
        vecn<uint8_t> head;
        uint64_t sample_bytes = 0;
        if (qzsysfile::ReadFile(source, head, 0, kHeadBytes) > 0 &&
            qzsyssound::ReadWavHead(head.Data(), head.Count(), uint64_t(file_size), sound, header, sample_bytes) &&
            !SamplesFit(source, sample_bytes))
            return false;
    }
    vecn<uint8_t> bytes;
    const int64_t read = qzsysfile::ReadFile(source, bytes);
    if (read <= 0) {
        SayWhyNotRead(source);
        LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. errorcode=%u)\n\n",
                   qzlogargs().AddPath(source).AddInt(read));
        return false;
    }
    // The counts these lines end with are this call's own failure; the
    // caller adds it to the converter's counter.
    switch (qzsyssound::ParseWav(bytes.Data(), bytes.Count(), sound, header)) {
        case qzwav_result::kOk:
            break;
        case qzwav_result::kNotPcm:
            LogMessage(
                true, "convert_wav_sound",
                "(failed to load sound '%s'. format tag=%u (%s) is not PCM  channels=%u  bits=%u  errors=%u)\n\n",
                qzlogargs()
                    .AddPath(source)
                    .AddUInt(header.format_tag)
                    .AddText(qzsyssound::WavFormatTagName(header.format_tag))
                    .AddUInt(header.channels)
                    .AddUInt(header.bits)
                    .AddUInt(1));
            return false;
        case qzwav_result::kBadFormat:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. channels=%u  bits=%u  errors=%u)\n\n",
                       qzlogargs().AddPath(source).AddUInt(header.channels).AddUInt(header.bits).AddUInt(1));
            // The line above names the layout only; a PCM file of 24 bits
            // and a float file look alike in it.
            LogMessage(true, "convert_wav_sound",
                       "(sound '%s' holds format tag=%u (%s)  channels=%u  bits=%u: read are 8 or 16-bit PCM files "
                       "of 1 or 2 channels)\n\n",
                       qzlogargs()
                           .AddPath(source)
                           .AddUInt(header.format_tag)
                           .AddText(qzsyssound::WavFormatTagName(header.format_tag))
                           .AddUInt(header.channels)
                           .AddUInt(header.bits));
            return false;
        case qzwav_result::kTooShort:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. header too short)\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kNoDataChunk:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. no data chunk)\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kDataPastEnd:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. data chunk runs past the end)\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kNotWave:
            LogMessage(true, "convert_wav_sound",
                       "(failed to load sound '%s'. not a RIFF WAVE file: it does not begin with \"RIFF\" and "
                       "\"WAVE\")\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kNoFormatChunk:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. no format chunk)\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kShortFormatChunk:
            LogMessage(true, "convert_wav_sound",
                       "(failed to load sound '%s'. format chunk of %u bytes not supported)\n\n",
                       qzlogargs().AddPath(source).AddUInt(header.format_size));
            return false;
        case qzwav_result::kZeroRate:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. sample rate of 0)\n\n",
                       qzlogargs().AddPath(source));
            return false;
    }
    if (!SamplesFit(source, sound.data.Count()))
        return false;
    const qzpath target = output_folder + WithoutExtension(file_name) + ".tsb";
    if (context != nullptr)
        context->BeforeOutputWrite();
    return qzsyssound::SaveSoundEffect(target, sound);
}
