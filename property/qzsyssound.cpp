// WAV to ".tsb" conversion and the sound-effect writer.
#include "property/qzsyssound.h"

#include <cstring>

#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"

namespace {

// The format tag of uncompressed integer samples.
constexpr uint32_t kPcmTag = 1;
// Bytes of the format chunk the chunk walk assumes (no extension size).
constexpr uint32_t kStandardFormatSize = 16;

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

}  // namespace

namespace qzsyssound {

qzwav_result ParseWav(const uint8_t* bytes, uint64_t length, qzsoundeffect_data& sound, qzwav_header& header)
{
    header = qzwav_header();
    if (bytes == nullptr || length < kFirstChunkAt)
        return qzwav_result::kTooShort;
    header.format_tag = ReadU16(bytes + kFormatTagAt);
    header.format_size = ReadU32(bytes + kFormatSizeAt);
    header.channels = ReadU16(bytes + kChannelsAt);
    header.bits = ReadU16(bytes + kBitsAt);
    const uint32_t bits = header.bits;
    const uint32_t rate = ReadU32(bytes + kSampleRateAt);
    // Compressed samples have the same channel and bit fields as PCM: taken
    // as PCM they would turn into noise.
    if (header.format_tag != kPcmTag)
        return qzwav_result::kNotPcm;
    const char* format = FormatName(header.channels, bits);
    if (format == nullptr)
        return qzwav_result::kBadFormat;

    // Chunk headers follow each other with no pad byte after odd sizes; the
    // positions are 64-bit so no size can wrap them.
    uint64_t at = kFirstChunkAt;
    while (length - at >= 8) {
        const uint64_t size = ReadU32(bytes + at + 4);
        const uint64_t payload = at + 8;
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            if (size > length - payload)
                return qzwav_result::kDataPastEnd;
            // Whole samples only: a 16-bit stream's odd last byte is dropped.
            const uint64_t samples = size * 8 / bits;
            sound.format = qzstring8u(format);
            sound.frequency = static_cast<float>(rate);
            sound.data.Clear();
            if (samples > 0)
                sound.data.Append(bytes + payload, samples * (bits / 8));
            return qzwav_result::kOk;
        }
        if (size > length - payload)
            break;
        at = payload + size;
    }
    return qzwav_result::kNoDataChunk;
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

bool convert_wav_sound(const qzpath& file_name, const qzpath& input_folder, const qzpath& output_folder)
{
    const qzpath source = input_folder + file_name;
    vecn<uint8_t> bytes;
    const int64_t read = qzsysfile::ReadFile(source, bytes);
    if (read <= 0) {
        LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. errorcode=%u)\n\n",
                   qzlogargs().AddPath(source).AddInt(read));
        return false;
    }
    qzsoundeffect_data sound;
    qzwav_header header;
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
            return false;
        case qzwav_result::kTooShort:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. header too short)\n\n",
                       qzlogargs().AddPath(source));
            return false;
        case qzwav_result::kNoDataChunk:
            // The walk assumes the 16-byte format chunk; a longer one hides
            // the data chunk, which is the true reason to give.
            if (header.format_size != kStandardFormatSize) {
                LogMessage(true, "convert_wav_sound",
                           "(failed to load sound '%s'. format chunk of %u bytes not supported)\n\n",
                           qzlogargs().AddPath(source).AddUInt(header.format_size));
            } else {
                LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. no data chunk)\n\n",
                           qzlogargs().AddPath(source));
            }
            return false;
        case qzwav_result::kDataPastEnd:
            LogMessage(true, "convert_wav_sound", "(failed to load sound '%s'. data chunk runs past the end)\n\n",
                       qzlogargs().AddPath(source));
            return false;
    }
    const qzpath target = output_folder + WithoutExtension(file_name) + ".tsb";
    return qzsyssound::SaveSoundEffect(target, sound);
}
