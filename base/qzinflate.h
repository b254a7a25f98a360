#pragma once
// Decoding of one zlib stream (the two-byte zlib header, deflate blocks, the
// Adler-32 of the data), piece by piece, for readers that consume large
// decoded data in order (the rows of a PNG image). It is here, beside zlib,
// because zlib's inflate was the one serial step left in front of a large
// image's encoding: this decoder refills a 64-bit bit buffer without a
// branch per byte, resolves a literal or a length and its extra bits with one
// table look-up and copies matches a word at a time: 1.4 to 1.9 times
// zlib's speed, the least on noisy image rows.
//
// It accepts no stream that zlib rejects: the same header rules, no
// over-subscribed or incomplete codes (but a lone one-bit code), no unused
// length or distance symbols, no distance past the start of the data or the
// window the header declares, and a checksum that must match. Input is read
// only within the given bytes; a stream that needs more fails as truncated.
//
// Thread safety: one object per stream; objects share only constant tables.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class qzinflate {
 public:
    enum class status {
        more,         // a piece of data is ready; call Next again for the rest
        needs_input,  // streaming: the bytes so far are handed out; add input, then call Next
        done,         // the last piece is ready and the checksum matched
        failed,       // the stream is not valid (see Error())
    };

    // A decoder of the whole stream in[0 .. size), which must stay valid and
    // unchanged while the object is used. Next never returns needs_input.
    qzinflate(const uint8_t* in, size_t size);

    // A decoder that takes the stream in parts, into its own input buffer:
    // InputSpace, then InputAdded, as often as needed, and InputEnded once
    // the stream's last byte is in.
    qzinflate();
    // Where up to *room (at least 1) more bytes may be written.
    uint8_t* InputSpace(size_t* room);
    void InputAdded(size_t count);
    void InputEnded();

    // Decodes the next piece: on `more`, `needs_input` and `done`, *data and
    // *len describe the new bytes (*len may be 0), valid until the next call.
    // After `done` or `failed` every further call returns the same status and
    // no bytes.
    status Next(const uint8_t** data, size_t* len);

    // Bytes of input the stream took, trailer included (once `done`).
    size_t Consumed() const { return consumed_; }
    // Why the stream failed ("invalid distance", ...); empty before that.
    const char* Error() const { return error_; }

    // Decoded bytes handed out per piece: at least kPiece but for the last
    // (and those of needs_input), at most kMaxPiece (the code that crosses
    // kPiece is finished).
    static constexpr size_t kPiece = size_t(256) << 10;
    static constexpr size_t kMaxPiece = kPiece + 259;

 private:
    enum class stage { header, block, stored, codes, trailer, done, failed };
    enum class run_end { block_end, piece_full, near_end, error };

    status Fail(const char* why);
    bool ReadHeader();
    bool ReadBlockHeader();
    bool ReadDynamicTables();
    template <bool kNearEnd>
    run_end DecodeCodes();
    bool CopyStored();
    bool ReadTrailer();
    void Refill();
    bool Truncated() const { return uint64_t(pos_) * 8 - bit_count_ > uint64_t(size_) * 8; }
    size_t Available() const { return pos_ < size_ ? size_ - pos_ : 0; }

    const uint8_t* in_;
    size_t size_;
    size_t pos_ = 0;  // next input byte to load; may pass size_ by the zero bytes loaded past the end
    uint64_t bits_ = 0;
    uint32_t bit_count_ = 0;
    bool input_ended_ = true;
    size_t consumed_before_ = 0;        // streaming: input bytes dropped from the front of input_
    std::unique_ptr<uint8_t[]> input_;  // streaming: the input not yet decoded (written before read)

    std::unique_ptr<uint8_t[]> buffer_;  // history window, then the piece being decoded (written before read)
    size_t out_ = 0;                     // next byte of buffer_ to write
    size_t history_start_ = 0;           // first byte of buffer_ a distance may reach
    size_t piece_start_ = 0;             // first byte of buffer_ not yet handed out
    uint32_t window_ = 0;                // largest distance the header allows

    stage stage_ = stage::header;
    bool last_block_ = false;
    uint32_t stored_left_ = 0;
    const uint32_t* litlen_ = nullptr;  // tables of the current block
    const uint32_t* dist_ = nullptr;
    std::vector<uint32_t> litlen_table_;  // a dynamic block's own tables
    std::vector<uint32_t> dist_table_;
    uint32_t adler_ = 1;
    size_t consumed_ = 0;
    const char* error_ = "";
};
