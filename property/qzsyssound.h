#pragma once
// Sound effects: the engine's in-memory sound (sample format name, rate and
// raw sample bytes), its ".tsb" file (the compressed binary property file of
// qzsoundeffect_data) and the conversion of uncompressed WAV files into it.
#include <cstddef>
#include <cstdint>

#include "base/qzreport.h"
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
    kTooShort,          // fewer bytes than the header fields need
    kNotPcm,            // a format tag other than 1: compressed or float samples
    kBadFormat,         // channels and bits other than 1 or 2 and 8 or 16
    kNoDataChunk,       // the chunk walk reached the end without "data"
    kDataPastEnd,       // the data chunk claims more bytes than the file holds
    kNotWave,           // not "RIFF" ... "WAVE" (a big-endian "RIFX" file among them)
    kNoFormatChunk,     // the chunk walk reached the end without "fmt "
    kShortFormatChunk,  // a format chunk too short for its fields
    kZeroRate,          // a sample rate of 0
};

// The header fields a WAV file was judged by (0 where the file does not
// hold them).
struct qzwav_header {
    // 1 = PCM. For WAVE_FORMAT_EXTENSIBLE, the tag its subformat stands for
    // when the subformat is one of the standard tag-based ones.
    uint32_t format_tag = 0;
    uint32_t format_size = 0;  // bytes of the format chunk
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t rate = 0;
};

namespace qzsyssound {

// Reads the sound out of WAV bytes: "RIFF", a size, "WAVE", then chunks,
// each an identifier, a size and its payload with a pad byte after an odd
// size. The "fmt " and "data" chunks are found wherever they lie. Taken
// are PCM files (format tag 1 with a format chunk of 16 bytes or more, and
// WAVE_FORMAT_EXTENSIBLE whose subformat is PCM) of 1 or 2 channels of 8
// or 16 bits and a rate above 0. Never reads outside [bytes, bytes +
// length). `header` holds what the header said; on failure `sound` is
// unchanged.
qzwav_result ParseWav(const uint8_t* bytes, uint64_t length, qzsoundeffect_data& sound, qzwav_header& header);

// The layout of a WAV file judged from its first `length` bytes, for a file
// of `file_length` bytes, before the samples are read: true, with the
// sound's format and frequency (its data left as it was) and the sample
// bytes ParseWav would take, when those bytes show a file ParseWav takes;
// false when they do not show it whole (the chunks lie further on) or the
// file would be refused (ParseWav on the whole file says why).
bool ReadWavHead(const uint8_t* head, uint64_t length, uint64_t file_length, qzsoundeffect_data& sound,
                 qzwav_header& header, uint64_t& sample_bytes);

// The most sample bytes a sound may hold: its ".tsb" file unpacks to no
// more than the property-file reader takes (qzcompress::kMaxDecodedSize).
uint64_t MaxSampleBytes();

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
// in '/'). Every failure logs one line under "convert_wav_sound" (a file
// of another layout a second one naming its format tag) and writes nothing.
// With a context, its test hook runs between the read and the write.
bool convert_wav_sound(const qzpath& file_name, const qzpath& input_folder, const qzpath& output_folder,
                       const qzconversion_context* context = nullptr);
