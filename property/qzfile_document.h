#pragma once
// Older node documents: a tree of nodes, each holding one qzfile_value under
// a hashed name, read from binary (optionally compressed), text or
// enciphered files. Geometry input arrives in this form. A document belongs
// to one thread.
#include <cstdint>
#include <unordered_map>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzfile_value.h"

struct qzfile_node {
    qzfile_value* value = nullptr;  // destroyed by the document's Clear
    qzfile_node* parent = nullptr;
    qzfile_node* next_sibling = nullptr;
    qzfile_node* previous_sibling = nullptr;
    qzfile_node* first_child = nullptr;
    qzfile_node* last_child = nullptr;
};

struct qzfile_node_ref {
    qzfile_node* node = nullptr;  // null: nothing found or loaded
    qzfile_document* document = nullptr;

    // The first child with the name hash (children loaded on first use); a
    // null node when there is none. Misses are not counted here.
    qzfile_node_ref Child(uint64_t name_hash) const;
    // The next later sibling with this node's name hash.
    qzfile_node_ref NextSibling() const;
    // Appends the list bytes of the child with the name hash (all its
    // elements) to `out`; false, nothing appended, when there is no such
    // child or it is not a list.
    bool GetBytes(uint64_t name_hash, vecn<uint8_t>& out) const;

    // Typed reads. A child read takes the first direct child with the name
    // hash and the kind; a "miss" raises the document's miss counter.
    // The "int32" child: true and `out` set; otherwise a miss, `out` kept.
    bool GetChildInt32(uint64_t name_hash, int32_t& out) const;
    // The same without counting a miss.
    bool TryGetChildInt32(uint64_t name_hash, int32_t& out) const;
    // The "int32" child's value; a miss and 0 without one.
    int32_t ChildInt32(uint64_t name_hash) const;
    // This node's own "int32" value; a miss and 0 for another kind.
    int32_t GetInt32() const;
    // This node's own "string8" value; a miss and empty for another kind.
    qzstring GetString() const;
    // The "string8" child: true and `out` set; otherwise `out` kept, no miss.
    bool TryGetChildString(uint64_t name_hash, qzstring& out) const;
    // The "qzmatrix4d" / "qzmatrix4f" child; otherwise a miss, `out` kept.
    bool GetChildMatrix4d(uint64_t name_hash, qzmatrix4d& out) const;
    bool GetChildMatrix4f(uint64_t name_hash, float (&out)[16]) const;
    // This node's own "vecnuint8", "vecnuint16" or "vecnuint32" elements
    // widened to uint32 into `out`: a null node leaves `out` as it is,
    // another kind leaves it empty.
    void GetIndexList(vecn<uint32_t>& out) const;

 private:
    // The first child with the name hash and the type id, or null.
    const qzfile_value* TypedChild(uint64_t name_hash, uint64_t type_id) const;
};

struct qzfile_remap_entry {
    qzstring name;
    uint64_t stored_hash;   // the hash the file uses
    uint64_t current_hash;  // the hash of the name
};

struct qzfile_page {
    vecn<uint8_t> bytes;
    uint64_t file_offset = 0;
    uint64_t length = 0;
};

// The three keys of enciphered documents. They are settings, never part of
// the program; without all three such documents do not read.
struct qzfile_document_keys {
    qzstring8u keys[3];
    bool IsComplete() const { return !keys[0].IsEmpty() && !keys[1].IsEmpty() && !keys[2].IsEmpty(); }
};

class qzfile_document {
 public:
    // Deepest nesting a reader follows; deeper trees are damaged files.
    static constexpr uint32_t kMaxDepth = 256;
    // Largest enciphered file read (bytes).
    static constexpr uint64_t kMaxEncipheredSize = 0xEFFFFFFFull;

    qzfile_document();
    ~qzfile_document();
    qzfile_document(const qzfile_document&) = delete;
    qzfile_document& operator=(const qzfile_document&) = delete;

    // Destroys every node and value, the remap entries and the pages and
    // resets the miss counter; the file bytes and the path stay.
    void Clear();

    // Each reader begins with Clear. Results: {root, this} on success;
    // {null, this} with the miss counter raised when a binary or enciphered
    // file cannot be read or is damaged; {null, null} when a text file is
    // unreadable or empty, or ends inside an element (one line naming the
    // file and the line where that element begins), or a compressed payload
    // is corrupt.
    qzfile_node_ref LoadBinary(const qzpath& path);
    qzfile_node_ref LoadText(const qzpath& path);
    qzfile_node_ref LoadEnciphered(const qzpath& path);

    void SetKeys(const qzfile_document_keys& keys) { keys_ = keys; }

    qzfile_node* GetRoot() const { return root_; }
    uint32_t GetMissCounter() const { return misses_; }
    void AddMiss() { ++misses_; }
    const qzpath& GetPath() const { return path_; }
    const vecn<uint8_t>& GetFileBytes() const { return bytes_; }
    qzstring& GetTextBuffer() { return text_; }
    // Pages read from the file so far (lazily loaded children).
    uint64_t GetPageCount() const { return pages_.Count(); }

    // Turns the child entries of a node read on demand into nodes; false
    // when they are damaged.
    bool LoadChildren(qzfile_node* node);
    // Bytes of the document's file at an offset, through the page cache; the
    // address stays valid until Clear. Bytes past the file's end are zero.
    const uint8_t* MapBytes(uint64_t file_offset, uint64_t length);

 private:
    qzfile_node* NewNode(qzfile_value* value, qzfile_node* parent);
    // Builds the tree from the file bytes read from `path`; false (a miss
    // counted, the tree cleared) when they are damaged.
    bool BuildTree(const qzpath& path);
    bool BuildNodes(uint64_t offset, uint64_t limit, qzfile_node* parent, uint32_t depth, uint64_t& size);
    void ApplyDictionary();
    uint64_t Remapped(uint64_t name_hash) const;
    void RemapNames(qzfile_node* node);
    qzfile_node_ref UnpackCompressed(const qzpath& path, qzfile_node* node);
    // Reads the element at the next '<' from `position`. False when it
    // cannot be read; when the text ends inside it, `unclosed` (if not set
    // yet) takes the position of the '<' of the innermost open element.
    bool ParseTextElement(const qzstring& text, uint64_t& position, qzfile_node* parent, uint32_t depth,
                          uint64_t& unclosed);
    bool ReadEnciphered(const qzpath& path);
    void DestroyTree(qzfile_node* node);

    vecn<uint8_t> bytes_;
    qzfile_node* root_ = nullptr;
    qzstring text_;
    uint32_t misses_ = 0;
    vecn<qzfile_remap_entry*> remap_;
    std::unordered_map<uint64_t, uint64_t> remap_map_;  // stored hash -> current, first entry wins
    vecn<qzfile_page*> pages_;
    qzpath path_;
    qzfile_document_keys keys_;
};
