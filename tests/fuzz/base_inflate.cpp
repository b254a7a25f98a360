// Fuzz target for the engine's zlib-stream decoder, held to zlib itself.
// Guarantees checked: for any input, the decoder ends (done or failed)
// without reading or writing outside its buffers and without hanging, both
// given the whole input at once and fed in parts (their sizes drawn from the
// first input byte); pieces keep to their documented sizes and a finished
// decoder stays finished; the two modes reach the same verdict on the same
// bytes; every byte either mode hands out is the byte zlib's inflate
// produces at that place; and a stream reported done is one zlib also
// decodes to its end, to the same data, taking the same input. Output is
// followed to 1 MiB (past several pieces), then the comparison stops there.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qzinflate.h"

namespace {

constexpr size_t kOutputCap = size_t(1) << 20;

enum class verdict { done, failed, capped };

struct decoded {
    verdict end = verdict::failed;
    std::vector<uint8_t> data;
    size_t consumed = 0;
};

// Keeps one piece, checking its size against the documented bounds. True
// when decoding goes on: the stream has not ended and the cap is not passed.
bool Take(decoded& r, qzinflate& inflater, qzinflate::status st, const uint8_t* piece, size_t len)
{
    if (st == qzinflate::status::failed) {
        if (*inflater.Error() == '\0')
            abort();
        r.end = verdict::failed;
        return false;
    }
    if (len > qzinflate::kMaxPiece || (len > 0 && !piece))
        abort();
    if (st == qzinflate::status::more && len < qzinflate::kPiece)
        abort();
    r.data.insert(r.data.end(), piece, piece + len);
    if (st == qzinflate::status::done) {
        r.end = verdict::done;
        r.consumed = inflater.Consumed();
        return false;
    }
    if (r.data.size() > kOutputCap) {
        r.end = verdict::capped;
        return false;
    }
    return true;
}

// Once ended, every further call gives the same status and no bytes.
void ExpectStaysEnded(qzinflate& inflater, verdict end)
{
    if (end == verdict::capped)
        return;
    const uint8_t* piece = nullptr;
    size_t len = 1;
    const qzinflate::status again = inflater.Next(&piece, &len);
    if (len != 0 || again != (end == verdict::done ? qzinflate::status::done : qzinflate::status::failed))
        abort();
}

decoded Whole(const uint8_t* data, size_t size)
{
    decoded r;
    qzinflate inflater(data, size);
    for (;;) {
        const uint8_t* piece = nullptr;
        size_t len = 0;
        const qzinflate::status st = inflater.Next(&piece, &len);
        if (st == qzinflate::status::needs_input)
            abort();
        if (!Take(r, inflater, st, piece, len))
            break;
    }
    ExpectStaysEnded(inflater, r.end);
    if (r.end == verdict::done && r.consumed > size)
        abort();
    return r;
}

// Parts from 1 byte to a few hundred, now and then 64 KiB; the top bit of
// the seed says whether the end of input is told with the last byte or
// only when the decoder asks for more.
decoded Streamed(const uint8_t* data, size_t size)
{
    const uint8_t seed = size ? data[0] : 0;
    const bool end_with_last_byte = (seed & 0x80) != 0;
    const uint32_t spread = 1 + (seed & 0x3F) * 8;
    uint32_t state = 0x9E3779B9u ^ seed;
    decoded r;
    qzinflate inflater;
    size_t fed = 0;
    bool ended = false;
    for (;;) {
        const uint8_t* piece = nullptr;
        size_t len = 0;
        const qzinflate::status st = inflater.Next(&piece, &len);
        if (!Take(r, inflater, st, piece, len))
            break;
        if (st != qzinflate::status::needs_input)
            continue;
        // Asked for input after its end: the decoder would wait forever.
        if (ended)
            abort();
        if (fed == size) {
            inflater.InputEnded();
            ended = true;
            continue;
        }
        size_t room = 0;
        uint8_t* space = inflater.InputSpace(&room);
        if (!space || room == 0)
            abort();
        state = state * 1103515245u + 12345u;
        const size_t want = ((state >> 8) & 7) == 0 ? size_t(65536) : 1 + (state >> 16) % spread;
        const size_t n = std::min({room, want, size - fed});
        std::memcpy(space, data + fed, n);
        inflater.InputAdded(n);
        fed += n;
        if (end_with_last_byte && fed == size) {
            inflater.InputEnded();
            ended = true;
        }
    }
    ExpectStaysEnded(inflater, r.end);
    if (r.end == verdict::done && r.consumed > size)
        abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const decoded whole = Whole(data, size);
    const decoded streamed = Streamed(data, size);

    // zlib's own decoding, into one byte more room than either mode used,
    // so that it can show a stream going on where the decoder said done.
    std::vector<uint8_t> reference(std::max(whole.data.size(), streamed.data.size()) + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = reference.data();
    z.avail_out = uInt(reference.size());
    const int ret = inflate(&z, Z_FINISH);
    reference.resize(z.total_out);
    const size_t reference_consumed = z.total_in;
    inflateEnd(&z);

    for (const decoded* r : {&whole, &streamed}) {
        if (r->data.size() > reference.size() || !std::equal(r->data.begin(), r->data.end(), reference.begin()))
            abort();
        if (r->end == verdict::done &&
            (ret != Z_STREAM_END || reference.size() != r->data.size() || reference_consumed != r->consumed))
            abort();
    }
    if (whole.end != verdict::capped && streamed.end != verdict::capped) {
        if (whole.end != streamed.end)
            abort();
        if (whole.end == verdict::done && (whole.data != streamed.data || whole.consumed != streamed.consumed))
            abort();
    }
    return 0;
}
