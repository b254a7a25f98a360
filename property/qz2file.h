#pragma once
// Property files: one root object (a registered type and an object of it)
// stored as a binary chunk tree, as nested text elements, or as a compressed
// record wrapping either. Every form is read back by LoadFile, which tells
// them apart by their first bytes.
//
// A qz2file lives on the caller's stack for one load or save; it holds the
// file's bytes (after a compressed load, the unpacked payload). Type
// descriptors are only read, so threads may load and save different files
// at the same time.
//
// Readers never trust the file. Every binary chunk is checked against its
// parent and the bytes before anything is read, so a damaged binary or
// compressed file fails the load with one line naming it and leaves the root
// object untouched; the text reader takes what it can and never reads past
// the end of the text or nests deeper than a fixed bound, but refuses a text
// that ends inside a record (a file cut short), with one line naming it and
// the line where that record begins, and (unless told to take them) a text
// holding a value that does not read as its kind.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qz2file_constants.h"
#include "property/qzloadcontext.h"
#include "property/qzproperty.h"
#include "property/qzproperty_type.h"

// An extra named block of a file; kept for layout compatibility, never
// filled by this system.
struct qz2file_entry {
    vecn<uint8_t> data;
    qzstring name;
};

// A key of a text file that the reader could not take as written: one the
// record it stands in does not have, or a value that does not read as its
// kind. Where the reader met it: its warning names neither, and a caller
// that knows its records (the configuration, a geometry) can say more.
struct qz2file_key_note {
    bool unreadable = false;  // false: a key the record lacks; true: a value
    qzstring name;            // the key
    qzstring value;           // the value text (of an unreadable value)
    const char* kind = "";    // what the value does not read as ("bool", ...)
    uint64_t line = 0;        // from 1, as an editor counts
    // The list elements the key lies in, outermost first: the list property
    // and the element's position in that list.
    std::vector<std::pair<const qzproperty*, uint64_t>> within;
};

// What a load does with a value of the text form that does not read as its
// kind ("ture" for a bool, "twelve" or "64px" for a number).
enum class qzunreadable_values {
    // The load fails before the root is touched, with one line naming the
    // file, the line, the key and the value: a document must not become
    // something its author did not write.
    kRefuse,
    // The value is read as its kind reads it (the warning says what was
    // taken) and noted in key_notes, for a caller that judges it itself.
    kTake,
};

class qz2file {
 public:
    qzpath path;
    vecn<uint8_t> bytes;
    vecn<qz2file_entry> entries;
    // Set by the last load: whether the file held a root record at all. The
    // text reader takes what it can and succeeds on any text, so a caller
    // for whom a file without its record is no file asks this.
    bool root_read = false;
    // With root_read: the root record's type as the file names it, the root
    // line's type field in the text forms, the type id of the root and
    // object chunks in the binary forms (0 when the two differ). The readers
    // never compare it, so that a file of another type still fills the
    // properties whose names match; a caller that takes one type alone asks
    // RootTypeIs.
    bool root_text = false;
    qzstring root_type_name;
    uint64_t root_type_id = 0;
    // Set by the last load of a text form: every key its record lacks and
    // every value taken although it does not read as its kind, in file order.
    std::vector<qz2file_key_note> key_notes;

    // Set before a load. What becomes of a value that does not read as its
    // kind.
    qzunreadable_values unreadable_values = qzunreadable_values::kRefuse;
    // Whether each warning of the text reader about a key is followed by a
    // line naming the file and line: "(file '<path>' line <n>: key '<key>'
    // is not known)" or "(file '<path>' line <n>: value '<text>' of key
    // '<key>' cannot be read)". A caller that names them better itself from
    // key_notes (the configuration, with its folder pair) sets it false.
    bool key_lines = true;
    // Set before a load by a caller that takes one record type alone (a
    // document of a conversion road): a file whose root record is not of
    // the root's type, or that holds none (a damaged type field, a file
    // written for another record), fails the load before anything is read
    // into root, with the line "error loading file '<path>': its root record
    // is not of type '<type>'" (tag "qzfile_properties"). Otherwise such a
    // file fills the properties whose names match and passes for an empty
    // document.
    bool root_type_required = false;

    // True when the last load read a root record that names `type`.
    bool RootTypeIs(const qzproperty_type& type) const;

    // ---- Loading (every form) ----

    // Whether bytes begin a text property file: "<[file][", optionally
    // after a UTF-8 byte-order mark.
    static bool BeginsText(const uint8_t* first, uint64_t length);

    // Reads the whole file and parses it into root. False (root untouched)
    // for a missing or empty file (logged), a file too short or of the wrong
    // size (silent), or a damaged one (one line).
    bool LoadFile(const qzpath& file_path, qzproperty_pair root, const qzstring8u& key);
    // The same for bytes in memory; `message_path` only names them in
    // messages (the path member is left as it was).
    bool LoadFromMemory(const vecn<uint8_t>& data, const qzpath& message_path, qzproperty_pair root,
                        const qzstring8u& key);
    // The form dispatch over `bytes`.
    bool ParseBuffer(const qzpath& message_path, qzproperty_pair root, const qzstring8u& key,
                     qz2file_load_context& context);
    // Reads the compressed form held in `bytes`; on success `bytes` holds
    // the unpacked payload.
    bool LoadCompressed(const qzpath& message_path, qzproperty_pair root, const qzstring8u& key,
                        qz2file_load_context& context);

    // ---- Binary form ----

    // Mode 0: the plain binary file; any other mode: the compressed form
    // (2 deflate, others LZHAM) of the root's object chunk.
    bool SaveBinary(const qzpath& file_path, qzproperty_pair root, int mode, const qzstring8u& key);
    // Appends the object chunk of root; returns the bytes appended.
    static uint64_t WriteBinaryObject(vecn<uint8_t>& buffer, qzproperty_pair root);
    // Appends the chunks of every property of a type, bases first.
    static uint64_t WriteBinaryProperties(vecn<uint8_t>& buffer, qzproperty_pair target);
    static uint64_t WriteBinaryProperty(vecn<uint8_t>& buffer, const qzproperty& property, const void* object);
    static uint64_t WriteBinaryList(vecn<uint8_t>& buffer, const qzproperty& property, const void* object);

    // Reads the chunk at `offset` (already checked, see CheckChunkTree) into
    // target; returns its size rounded up to 8, the step to the next sibling.
    uint64_t ReadBinaryChunk(uint64_t offset, qzproperty_pair target, qz2file_load_context& context,
                             uint32_t depth = 0);
    // Reads every sub-chunk of the chunk at `offset`; returns its size.
    uint64_t ReadBinaryChildren(uint64_t offset, qzproperty_pair target, qz2file_load_context& context,
                                uint32_t depth = 0);
    // True when the chunk at `offset` and everything below it lies inside
    // [offset, end) and inside `bytes`: sizes of at least one header, every
    // container's sub-chunks inside it, nesting at most kMaxChunkDepth.
    bool CheckChunkTree(uint64_t offset, uint64_t end) const;

    // ---- Text form ----

    // Writes the text file of root (UTF-8, LF, no byte-order mark).
    static bool SaveText(const qzpath& file_path, qzproperty_pair root);
    // The text of root as SaveText writes it, in 16-bit units.
    static void WriteText(qzstring& text, qzproperty_pair root);
    // Parses the text held in `bytes` into root. False (logged, naming the
    // file and line, root untouched) when the text ends inside a record (a
    // file cut short), or when a value does not read as its kind and
    // unreadable_values says kRefuse.
    bool ReadText(qzproperty_pair root, qz2file_load_context& context);

    // ---- Compressed form ----

    // Writes the compressed file holding `payload`. False (nothing written)
    // when compression fails (logged), or for an empty path, an unopenable
    // file or a short write.
    static bool SaveCompressed(const qzpath& file_path, const vecn<uint8_t>& payload, int mode, const qzstring8u& key);
    // The bytes of that file, in `file`; false (logged, naming
    // `message_path`) when compression fails, and before anything is
    // compressed when the payload is larger than a compressed file is read
    // back with (qzcompress::kMaxDecodedSize).
    static bool MakeCompressed(const qzpath& message_path, const vecn<uint8_t>& payload, int mode,
                               const qzstring8u& key, vecn<uint8_t>& file);
    // The same for payload[0 .. size). With `filling`, the payload may still
    // be being written while it is compressed (see qzcompress_filling_input);
    // when the filler gives up, nothing is logged: the filler knows why.
    static bool MakeCompressed(const qzpath& message_path, const uint8_t* payload, uint64_t size, int mode,
                               const qzstring8u& key, vecn<uint8_t>& file,
                               const qzcompress_filling_input* filling = nullptr);

 private:
    // Checks the chunk tree of the root chunk at `offset`, then reads its
    // object chunk into root; a damaged tree is logged and leaves root as it was.
    bool ReadCheckedObject(const qzpath& message_path, uint64_t offset, qzproperty_pair root,
                           qz2file_load_context& context);
    void ForgetRoot();
    void SetBinaryRoot(uint64_t type_id);
    // False, with its line, when root_type_required and the root record the
    // load has found (RootTypeIs) is not of root's type.
    bool TakesRoot(const qzpath& message_path, qzproperty_pair root) const;
};

// Appends a uint64 least significant byte first.
void AppendBinary(vecn<uint8_t>& buffer, uint64_t value);

// CRC-32 (ISO-HDLC, as zlib: reflected 0xEDB88320, all ones in and out).
uint32_t Qz2FileCrc32(const uint8_t* bytes, uint64_t length);
