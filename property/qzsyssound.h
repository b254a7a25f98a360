#pragma once
// Sound effects: the engine's in-memory sound (sample format name, rate and
// raw sample bytes), its ".tsb" file (the compressed binary property file of
// qzsoundeffect_data) and the conversion of uncompressed WAV files into it.
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

struct qzsoundeffect_data {
    // "mono8", "mono16", "stereo8" or "stereo16".
    qzstring8u format;
    // Samples per second of one channel.
    float frequency = 0;
    // Frames of interleaved channels as the WAV data chunk holds them: 8-bit
    // samples unsigned, 16-bit samples signed little-endian.
    vecn<uint8_t> data;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzsoundeffect_data, "qzsoundeffect_data", qzfield("format", &self::format),
                   qzfield("frequency", &self::frequency), qzfield("data", &self::data))

// Why a WAV file was not taken.
enum class qzwav_result {
    kOk = 0,
    kTooShort,     // fewer bytes than the header fields need
    kNotPcm,       // a format tag other than 1: compressed or float samples
    kBadFormat,    // channels and bits other than 1 or 2 and 8 or 16
    kNoDataChunk,  // the chunk walk reached the end without "data"
    kDataPastEnd,  // the data chunk claims more bytes than the file holds
};

// The header fields a WAV file was judged by (0 where the file is too short).
struct qzwav_header {
    uint32_t format_tag = 0;   // 1 = PCM
    uint32_t format_size = 0;  // bytes of the format chunk; the walk assumes 16
    uint32_t channels = 0;
    uint32_t bits = 0;
};

namespace qzsyssound {

// Fixed places of the header fields read from a WAV file, and where the
// chunk walk starts (after a 16-byte format chunk).
inline constexpr uint64_t kFormatSizeAt = 16;
inline constexpr uint64_t kFormatTagAt = 20;
inline constexpr uint64_t kChannelsAt = 22;
inline constexpr uint64_t kSampleRateAt = 24;
inline constexpr uint64_t kBitsAt = 34;
inline constexpr uint64_t kFirstChunkAt = 36;

// Reads the sound out of WAV bytes. Only PCM files are taken (format tag
// 1); channels, rate and bits come from the header, and the data chunk is
// found by walking the chunks from kFirstChunkAt. Never reads outside
// [bytes, bytes + length). `header` holds what the header said; on failure
// `sound` is unchanged.
qzwav_result ParseWav(const uint8_t* bytes, uint64_t length, qzsoundeffect_data& sound, qzwav_header& header);

// A name for a WAV format tag ("A-law", "IEEE float", ...; "unknown" for
// tags this system has no name for).
const char* WavFormatTagName(uint32_t tag);

// Writes the ".tsb" file (compressed mode 1, no key). A sound without data
// is not written: logged, false.
bool SaveSoundEffect(const qzpath& path, const qzsoundeffect_data& sound);

// Logs `format` with the path as its only argument, at error level under
// "qzsyssound".
void LogError(const char* format, const qzpath& path);

}  // namespace qzsyssound

// Converts input_folder + file_name (a WAV file) into output_folder + the
// name without its extension + ".tsb". Folders are joined as given (they end
// in '/'). Every failure logs one line under "convert_wav_sound" and writes
// nothing.
bool convert_wav_sound(const qzpath& file_name, const qzpath& input_folder, const qzpath& output_folder);
