// WAV files from arbitrary bytes: the WAV reader never reads outside the
// bytes, ends on every chunk walk, and either fails leaving the sound as it
// was or yields a known format with at most the file's bytes of samples.
// Its first bytes, as the file's head, show the samples the whole file gives
// or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "property/qzsyssound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so a read past the bytes is seen.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0)
        std::memcpy(bytes, data, size);
    qzsoundeffect_data sound;
    qzwav_header header;
    const qzwav_result result = qzsyssound::ParseWav(bytes, size, sound, header);
    if (result == qzwav_result::kOk) {
        if (sound.format.IsEmpty() || sound.data.Count() > size || header.format_tag != 1 || sound.frequency <= 0)
            std::abort();
        if (header.bits == 16 && sound.data.Count() % 2 != 0)
            std::abort();
    } else if (!sound.format.IsEmpty() || !sound.data.IsEmpty() || sound.frequency != 0) {
        std::abort();
    }
    // Any prefix taken as the head of the whole file.
    for (size_t head : {size, size / 2, size > 44 ? size_t(44) : size}) {
        qzsoundeffect_data shown;
        qzwav_header head_header;
        uint64_t sample_bytes = 0;
        if (qzsyssound::ReadWavHead(bytes, head, size, shown, head_header, sample_bytes) &&
            (result != qzwav_result::kOk || sample_bytes != sound.data.Count() || !shown.data.IsEmpty() ||
             !(shown.format == sound.format)))
            std::abort();
        if (head == size && result == qzwav_result::kOk && sample_bytes != sound.data.Count())
            std::abort();
    }
    std::free(bytes);
    return 0;
}
