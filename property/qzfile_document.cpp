/*
 * Loads a tree of typed entries from a binary file, a compressed binary file, a text file or an
 * enciphered file, and answers lookups on it through node references. Binary content sits whole in
 * bytes_. BuildNodes walks its nested entries, each a header (type id, name hash, entry size,
 * first-child offset) followed by a payload and then the child entries. ApplyDictionary then
 * renames stored name hashes that the dictionary maps to another current hash. Nodes form doubly
 * linked sibling lists under their parents, are owned by the document and are freed by Clear. A
 * node whose children_loaded flag is clear gets its children on first access through LoadChildren,
 * which reads the file through a page cache; failed lookups raise the miss count instead of
 * stopping.
 */
#include "property/qzfile_document.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <zlib.h>

#include "base/qzblfi.h"
#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "property/qzutf8_decode.h"

namespace {

constexpr uint64_t kHeader = qzfile_value::kEntryHeaderSize;
// MapBytes reads at least this much per page, so a 32-byte read at offset 100 caches bytes 100 to
// 4195 for later reads.
constexpr uint64_t kPageSize = 4096;
// The leading block decrypted with the first key; its first eight bytes give h and n, and the
// payload follows it.
constexpr uint64_t kEncipheredHeader = 64;
// No position of a text: every element read was closed.
constexpr uint64_t kNoPosition = ~uint64_t{0};
// Decoded enciphered content is capped like every other size from a file.
constexpr uint64_t kMaxEncipheredOutput = uint64_t(1) << 31;

// The four fields in file order, filled by memcpy, so host byte order applies.
struct EntryHeader {
    uint64_t type_id, name_hash, entry_size, first_child_offset;
};

// memcpy avoids unaligned loads; p must have sizeof(EntryHeader) readable bytes.
EntryHeader ReadHeader(const uint8_t* p)
{
    EntryHeader h;
    std::memcpy(&h, p, sizeof(h));
    return h;
}

// An entry must hold its header, its payload must lie inside it, and it
// must fit the room its parent leaves.
bool ValidEntry(const EntryHeader& h, uint64_t room)
{
    // The comparisons never subtract, so no term can wrap. For example, entry_size 200 with
    // first_child_offset 64 and room 150 fails because the entry would overrun its parent.
    return h.entry_size >= kHeader && h.first_child_offset >= kHeader && h.first_child_offset <= h.entry_size &&
           h.entry_size <= room;
}

// What decoded content must begin with: the root entry, within the bytes
// the content may have (`room`, in the context). Anything else, 2 GB of
// zeros say, is refused after its first bytes are decoded.
bool RootEntryBegins(void* context, const uint8_t* first, size_t length)
{
    // context points at the uint64 room set by RootEntryCheck; fewer than kHeader decoded bytes
    // refuse.
    return length >= kHeader && ValidEntry(ReadHeader(first), *static_cast<const uint64_t*>(context));
}

// A decoding judged by RootEntryBegins; `room` must outlive it.
qzcompress_content_check RootEntryCheck(const uint64_t& room)
{
    qzcompress_content_check check;
    // Only one header's worth of leading decoded bytes is shown to accept.
    check.bytes = kHeader;
    check.accept = &RootEntryBegins;
    // The cast exists only because context is void*; RootEntryBegins only reads through it.
    check.context = const_cast<uint64_t*>(&room);
    return check;
}

uint32_t Crc32(const uint8_t* data, uint64_t n)
{
    // zlib's starting value; the loop feeds at most 1 GiB per call because crc32 takes a uInt
    // length, so a 3 GiB buffer takes three calls.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const uInt step = n > 0x40000000u ? 0x40000000u : uInt(n);
        crc = crc32(crc, data, step);
        data += step;
        n -= step;
    }
    return uint32_t(crc);
}

// Reads a fixed-size scalar from the named child. A missing child or a different type counts a
// miss and gives 0, so a stored 0 and a missing child read alike.
template <typename T>
T TypedChild(const qzfile_node_ref& parent, const char* name, uint64_t type_id)
{
    const qzfile_node_ref child = parent.Child(qzstringhash::ComputeBytes(name, std::strlen(name)));
    if (!child.node || !child.node->value || child.node->value->type_id != type_id) {
        parent.document->AddMiss();
        return 0;
    }
    T v;
    std::memcpy(&v, child.node->value->payload, sizeof(T));
    return v;
}

// Each number is cut to 32 bits for its %u field, so a size of 2^32 + 5 logs as 5.
void LogSizes(bool error, const char* format, const qzpath& path, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    qzlogargs args;
    args.AddPath(path);
    args.AddUInt(uint32_t(a));
    args.AddUInt(uint32_t(b));
    args.AddUInt(uint32_t(c));
    args.AddUInt(uint32_t(d));
    LogMessage(error, "qzfile", qzhashedname(format, uint32_t(std::strlen(format))), args);
}

}  // namespace

// ---- node references ----

qzfile_node_ref qzfile_node_ref::Child(uint64_t name_hash) const
{
    // A null node or document gives a null reference that still carries the document.
    if (!node || !document)
        return {nullptr, document};
    if (node->value && !node->value->children_loaded)
        document->LoadChildren(node);
    // The first matching child in sibling order wins; later ones of the same name are reached with
    // NextSibling.
    for (qzfile_node* c = node->first_child; c; c = c->next_sibling)
        if (c->value && c->value->name_hash == name_hash)
            return {c, document};
    return {nullptr, document};
}

// Walks on to the next sibling with the same name hash, so repeated elements of one name can be
// visited in order; nothing is loaded here.
qzfile_node_ref qzfile_node_ref::NextSibling() const
{
    if (!node || !node->value)
        return {nullptr, document};
    for (qzfile_node* s = node->next_sibling; s; s = s->next_sibling)
        if (s->value && s->value->name_hash == node->value->name_hash)
            return {s, document};
    return {nullptr, document};
}

// Appends to out without clearing it. Fails when the child is missing or has no element data.
bool qzfile_node_ref::GetBytes(uint64_t name_hash, vecn<uint8_t>& out) const
{
    const qzfile_node_ref child = Child(name_hash);
    if (!child.node || !child.node->value)
        return false;
    const qzfile_value* v = child.node->value;
    const uint8_t* data = v->ElementData();
    if (!data)
        return false;
    // The element size follows from the list's own block: the list types
    // hold uint8 ... qzvector4f elements.
    uint64_t element = 1;
    // List types not named here count one byte per element; a kListVector3f of 10 elements appends
    // 120 bytes.
    switch (v->type_id) {
        case qzfile_type::kListUInt16:
            element = 2;
            break;
        case qzfile_type::kListUInt32:
        case qzfile_type::kListInt32:
        case qzfile_type::kListFloat32:
            element = 4;
            break;
        case qzfile_type::kListFloat64:
            element = 8;
            break;
        case qzfile_type::kListVector3f:
            element = 12;
            break;
        case qzfile_type::kListVector4f:
            element = 16;
            break;
        default:
            element = 1;
            break;
    }
    out.Append(data, uint64_t(v->ElementCount()) * element);
    return true;
}

// Silent on failure: the Try getters stay silent, while the Get getters count a miss themselves.
const qzfile_value* qzfile_node_ref::TypedChild(uint64_t name_hash, uint64_t type_id) const
{
    if (!node || !document)
        return nullptr;
    if (node->value && !node->value->children_loaded)
        document->LoadChildren(node);
    for (qzfile_node* c = node->first_child; c; c = c->next_sibling)
        if (c->value && c->value->name_hash == name_hash && c->value->type_id == type_id && c->value->payload)
            return c->value;
    return nullptr;
}

bool qzfile_node_ref::TryGetChildInt32(uint64_t name_hash, int32_t& out) const
{
    const qzfile_value* v = TypedChild(name_hash, qzfile_type::kInt32);
    if (!v)
        return false;
    std::memcpy(&out, v->payload, sizeof(out));
    return true;
}

bool qzfile_node_ref::GetChildInt32(uint64_t name_hash, int32_t& out) const
{
    if (TryGetChildInt32(name_hash, out))
        return true;
    if (document)
        document->AddMiss();
    return false;
}

// Gives 0 for a missing or mistyped child, after GetChildInt32 has counted the miss.
int32_t qzfile_node_ref::ChildInt32(uint64_t name_hash) const
{
    int32_t value = 0;
    GetChildInt32(name_hash, value);
    return value;
}

// Reads the node's own value rather than a child's.
int32_t qzfile_node_ref::GetInt32() const
{
    int32_t value = 0;
    if (node && node->value && node->value->type_id == qzfile_type::kInt32 && node->value->payload)
        std::memcpy(&value, node->value->payload, sizeof(value));
    else if (document)
        document->AddMiss();
    return value;
}

qzstring qzfile_node_ref::GetString() const
{
    // A kString8 payload holds a qzstring object, which is copied out.
    if (node && node->value && node->value->type_id == qzfile_type::kString8 && node->value->payload)
        return *reinterpret_cast<const qzstring*>(node->value->payload);
    if (document)
        document->AddMiss();
    return qzstring();
}

bool qzfile_node_ref::TryGetChildString(uint64_t name_hash, qzstring& out) const
{
    const qzfile_value* v = TypedChild(name_hash, qzfile_type::kString8);
    if (!v)
        return false;
    out = *reinterpret_cast<const qzstring*>(v->payload);
    return true;
}

bool qzfile_node_ref::GetChildMatrix4d(uint64_t name_hash, qzmatrix4d& out) const
{
    const qzfile_value* v = TypedChild(name_hash, qzfile_type::kMatrix4d);
    if (!v) {
        if (document)
            document->AddMiss();
        return false;
    }
    std::memcpy(out.m, v->payload, sizeof(out.m));
    return true;
}

bool qzfile_node_ref::GetChildMatrix4f(uint64_t name_hash, float (&out)[16]) const
{
    const qzfile_value* v = TypedChild(name_hash, qzfile_type::kMatrix4f);
    if (!v) {
        if (document)
            document->AddMiss();
        return false;
    }
    std::memcpy(out, v->payload, sizeof(out));
    return true;
}

// A null node leaves out untouched; any other call empties it first, and list types other than the
// three unsigned ones leave it empty.
void qzfile_node_ref::GetIndexList(vecn<uint32_t>& out) const
{
    if (!node)
        return;
    out.Clear();
    const qzfile_value* v = node->value;
    if (!v || !v->ElementData())
        return;
    const uint8_t* data = v->ElementData();
    const uint64_t count = v->ElementCount();
    uint64_t element = 0;
    if (v->type_id == qzfile_type::kListUInt8)
        element = 1;
    else if (v->type_id == qzfile_type::kListUInt16)
        element = 2;
    else if (v->type_id == qzfile_type::kListUInt32)
        element = 4;
    else
        return;
    out.Reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        // Copying one or two bytes into the low end of a zeroed uint32 gives the value on
        // little-endian hosts: bytes 0x34 0x12 of a kListUInt16 give 0x1234.
        std::memcpy(&value, data + i * element, element);  // little-endian
        out.Push(value);
    }
}

// ---- document ----

qzfile_document::qzfile_document()
{
    // root_ is still null here, so NewNode makes this empty kFile value the root.
    root_ = NewNode(qzfile::CreateValue(qzfile_type::kFile), nullptr);
}

qzfile_document::~qzfile_document()
{
    Clear();
}

// The first node ever made becomes root_. Later nodes with a null parent hang under the root, and
// each new node is appended as the parent's last child.
qzfile_node* qzfile_document::NewNode(qzfile_value* value, qzfile_node* parent)
{
    // The value goes with a node that cannot be made.
    std::unique_ptr<qzfile_value> owned(value);
    qzfile_node* n = new qzfile_node;
    n->value = owned.release();
    if (!root_) {
        root_ = n;
        return n;
    }
    if (!parent)
        parent = root_;
    n->parent = parent;
    n->previous_sibling = parent->last_child;
    if (parent->last_child)
        parent->last_child->next_sibling = n;
    else
        parent->first_child = n;
    parent->last_child = n;
    return n;
}

// Descends to a leaf, unlinks it from the front of its parent's list and deletes it. It then moves
// to the parent's new first child, or to the parent once it has none, so each node dies after all
// its children.
void qzfile_document::DestroyTree(qzfile_node* root)
{
    // Iterative, so that no tree depth can exhaust the stack.
    qzfile_node* n = root;
    while (n) {
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        qzfile_node* parent = n->parent;
        if (parent) {
            parent->first_child = n->next_sibling;
            if (!parent->first_child)
                parent->last_child = nullptr;
        }
        // Tested before the delete, since n dangles afterwards.
        const bool last = n == root;
        delete n->value;
        delete n;
        if (last)
            break;
        n = parent && parent->first_child ? parent->first_child : parent;
    }
}

// bytes_ and path_ survive Clear; loaders that need them empty reset them separately.
void qzfile_document::Clear()
{
    if (root_) {
        DestroyTree(root_);
        root_ = nullptr;
    }
    for (qzfile_remap_entry* e : remap_)
        delete e;
    remap_.Clear();
    remap_map_.clear();
    for (qzfile_page* p : pages_)
        delete p;
    pages_.Clear();
    misses_ = 0;
}

// Depth is capped by kMaxDepth, and each child's limit is its parent's end, so no entry can
// outgrow its parent. On failure, nodes already made stay in the tree for the caller's Clear.
bool qzfile_document::BuildNodes(uint64_t offset, uint64_t limit, qzfile_node* parent, uint32_t depth, uint64_t& size)
{
    if (depth > kMaxDepth || offset > limit || limit - offset < kHeader)
        return false;
    const EntryHeader h = ReadHeader(bytes_.Data() + offset);
    if (!ValidEntry(h, limit - offset))
        return false;
    qzfile_value* value = qzfile::CreateValue(h.type_id);
    value->name_hash = h.name_hash;
    value->entry_size = h.entry_size;
    value->first_child_offset = h.first_child_offset;
    qzfile_node* node = NewNode(value, parent);
    // The payload is the bytes between the header and the first child.
    if (!value->ReadBinary(bytes_.Data() + offset + kHeader, h.first_child_offset - kHeader))
        return false;
    // Children lie end to end, and ValidEntry keeps each at least one header long, so the loop
    // always advances. Entry size 300 with first child at 100 ends after children of 120 and 80
    // bytes.
    for (uint64_t c = h.first_child_offset; c < h.entry_size;) {
        uint64_t child = 0;
        if (!BuildNodes(offset + c, offset + h.entry_size, node, depth + 1, child))
            return false;
        c += child;
    }
    // Every descendant is built, so references never load lazily from here.
    value->children_loaded = true;
    size = h.entry_size;
    return true;
}

uint64_t qzfile_document::Remapped(uint64_t name_hash) const
{
    const auto it = remap_map_.find(name_hash);
    return it == remap_map_.end() ? name_hash : it->second;
}

// Climbs only to ancestors below top, so top's own siblings are never visited; ApplyDictionary
// calls this once per root child.
void qzfile_document::RemapNames(qzfile_node* top)
{
    // Pre-order walk without recursion.
    for (qzfile_node* n = top; n;) {
        if (n->value)
            n->value->name_hash = Remapped(n->value->name_hash);
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != top && !n->next_sibling)
            n = n->parent;
        if (n == top)
            break;
        n = n->next_sibling;
    }
}

void qzfile_document::ApplyDictionary()
{
    if (!root_)
        return;
    if (root_->value && !root_->value->children_loaded)
        LoadChildren(root_);
    qzfile_node* dictionary = nullptr;
    // The last kDictionary child of the root is the one used, since the loop keeps overwriting.
    for (qzfile_node* c = root_->first_child; c; c = c->next_sibling)
        if (c->value && c->value->type_id == qzfile_type::kDictionary)
            dictionary = c;
    if (!dictionary)
        return;
    // The first string of each stored hash names it.
    std::unordered_map<uint64_t, const qzstring*> names;
    for (qzfile_node* e = dictionary->first_child; e; e = e->next_sibling)
        if (e->value && e->value->type_id == qzfile_type::kString8)
            names.emplace(e->value->name_hash, reinterpret_cast<const qzstring*>(e->value->payload));
    for (qzfile_node* e = dictionary->first_child; e; e = e->next_sibling) {
        if (!e->value)
            continue;
        qzstring text;
        if (auto it = names.find(e->value->name_hash); it != names.end())
            text = *it->second;
        else
            ++misses_;
        const uint64_t current = qzfile::HashName(text);
        if (current != e->value->name_hash) {
            // Held by unique_ptr until Push succeeds; remap_ then owns it and Clear deletes it.
            auto entry = std::make_unique<qzfile_remap_entry>(qzfile_remap_entry{text, e->value->name_hash, current});
            remap_.Push(entry.get());
            entry.release();
            // The first entry of a stored hash renames it.
            remap_map_.emplace(e->value->name_hash, current);
        }
    }
    if (remap_.IsEmpty())
        return;
    // The root, then every subtree (the dictionary's own entries included) take their new hashes.
    if (root_->value)
        root_->value->name_hash = Remapped(root_->value->name_hash);
    for (qzfile_node* child = root_->first_child; child; child = child->next_sibling)
        RemapNames(child);
}

const uint8_t* qzfile_document::MapBytes(uint64_t file_offset, uint64_t length)
{
    // Containment is tested without adding offsets, so nothing wraps. A page at 4096 of length
    // 4096 serves offset 5000 for 32 bytes (904 in), but not for 4000 bytes.
    for (qzfile_page* p : pages_)
        if (p->file_offset <= file_offset && file_offset - p->file_offset <= p->length &&
            length <= p->length - (file_offset - p->file_offset))
            return p->bytes.Data() + (file_offset - p->file_offset);
    // Owned here until the cache holds it.
    auto owned = std::make_unique<qzfile_page>();
    qzfile_page* page = owned.get();
    page->file_offset = file_offset;
    // Bytes past the file's end, or all of them when path_ is empty or the read fails, stay zero.
    page->length = length > kPageSize ? length : kPageSize;
    vecn<uint8_t> read;
    if (!path_.IsEmpty())
        qzsysfile::ReadFile(path_, read, file_offset, page->length);
    page->bytes.Assign(page->length, 0);
    if (!read.IsEmpty())
        std::memcpy(page->bytes.Data(), read.Data(), read.Count() < page->length ? read.Count() : page->length);
    // Most recent first.
    pages_.Push(page);
    owned.release();
    // Rotates the new page from the end to the front. Only pointers move, so earlier returned
    // addresses stay valid until Clear.
    for (uint64_t i = pages_.Count() - 1; i > 0; --i)
        std::swap(pages_[i], pages_[i - 1]);
    return page->bytes.Data();
}

bool qzfile_document::LoadChildren(qzfile_node* node)
{
    if (!node || !node->value || node->value->children_loaded)
        return true;
    qzfile_value* parent = node->value;
    // Set first, so a failure is not retried and the children read so far remain.
    parent->children_loaded = true;
    for (uint64_t c = parent->first_child_offset; c < parent->entry_size;) {
        const EntryHeader h = ReadHeader(MapBytes(parent->file_offset + c, kHeader));
        if (!ValidEntry(h, parent->entry_size - c)) {
            ++misses_;
            return false;
        }
        qzfile_value* value = qzfile::CreateValue(h.type_id);
        // Remapped here because ApplyDictionary ran before these nodes existed.
        value->name_hash = Remapped(h.name_hash);
        value->entry_size = h.entry_size;
        value->first_child_offset = h.first_child_offset;
        value->file_offset = parent->file_offset + c;
        NewNode(value, node);
        // Maps the rest of the entry, payload and children together, but the value reads only the
        // payload part.
        if (!value->ReadBinary(MapBytes(value->file_offset + kHeader, h.entry_size - kHeader),
                               h.first_child_offset - kHeader)) {
            ++misses_;
            return false;
        }
        c += h.entry_size;
    }
    return true;
}

bool qzfile_document::BuildTree(const qzpath& path)
{
    // Kept for MapBytes when children load lazily; on failure the partial tree is cleared and a
    // miss counted.
    path_ = path;
    uint64_t size = 0;
    if (!BuildNodes(0, bytes_.Count(), nullptr, 0, size)) {
        Clear();
        ++misses_;
        return false;
    }
    ApplyDictionary();
    return true;
}

qzfile_node_ref qzfile_document::LoadBinary(const qzpath& path)
{
    Clear();
    bytes_.Clear();
    // A read failure returns a null node with the document, while UnpackCompressed failures return
    // a fully null reference.
    if (qzsysfile::ReadFile(path, bytes_) <= 0 || bytes_.IsEmpty()) {
        SayWhyNotRead(path);
        ++misses_;
        return {nullptr, this};
    }
    if (!BuildTree(path))
        return {nullptr, this};
    const qzfile_node_ref root{root_, this};
    const qzfile_node_ref packed = root.Child(qzstringhash::Compute("compressed_file"));
    if (packed.node)
        return UnpackCompressed(path, packed.node);
    return root;
}

// Checks the stored compressed size and CRC, then decodes with a root-entry check bounded by the
// stored uncompressed size. It checks that size and CRC too, then rebuilds the whole tree from the
// decoded bytes.
qzfile_node_ref qzfile_document::UnpackCompressed(const qzpath& path, qzfile_node* node)
{
    const qzfile_node_ref ref{node, this};
    const uint64_t size_compressed = TypedChild<uint64_t>(ref, "size_compressed", qzfile_type::kUInt64);
    const uint64_t size_uncompressed = TypedChild<uint64_t>(ref, "size_uncompressed", qzfile_type::kUInt64);
    const uint32_t crc_compressed = TypedChild<uint32_t>(ref, "crc32_compressed", qzfile_type::kUInt32);
    const uint32_t crc_uncompressed = TypedChild<uint32_t>(ref, "crc32_uncompressed", qzfile_type::kUInt32);
    vecn<uint8_t> data;
    ref.GetBytes(qzstringhash::Compute("data"), data);

    const uint32_t crc = Crc32(data.Data(), data.Count());
    if (data.Count() != size_compressed || crc != crc_compressed) {
        LogSizes(true, "compressed file '%s' corrupt:  size(%u,%u)  crc32(%u,%u)\n", path, data.Count(),
                 size_compressed, crc_compressed, crc);
        return {nullptr, nullptr};
    }
    vecn<uint8_t> unpacked;
    qzcompress_content_check check = RootEntryCheck(size_uncompressed);
    // The size is tested before it is cut to uint32. check refers to size_uncompressed, which
    // lives until the function returns.
    if (size_uncompressed > qzcompress::kMaxDecodedSize ||
        !qzcompress::Decompress(data.Data(), data.Count(), unpacked, uint32_t(size_uncompressed), 0, true, &check)) {
        if (check.refused) {
            // Content that is no document, told from its first bytes.
            LogSizes(true, "uncompressed file '%s' corrupt:  size(%u,%u)  crc32(%u,%u)\n", path, unpacked.Count(),
                     size_uncompressed, crc_uncompressed, Crc32(unpacked.Data(), unpacked.Count()));
            return {nullptr, nullptr};
        }
        LogSizes(true, "error uncompressing file '%s':  size(%u,%u)  crc32(%u,%u)\n", path, data.Count(),
                 size_compressed, crc_compressed, crc);
        return {nullptr, nullptr};
    }
    const uint32_t crc_unpacked = Crc32(unpacked.Data(), unpacked.Count());
    if (unpacked.Count() != size_uncompressed || crc_unpacked != crc_uncompressed) {
        LogSizes(true, "uncompressed file '%s' corrupt:  size(%u,%u)  crc32(%u,%u)\n", path, unpacked.Count(),
                 size_uncompressed, crc_uncompressed, crc_unpacked);
        return {nullptr, nullptr};
    }
    // The outer tree goes; bytes_ takes the decoded content and path_ is emptied because the nodes
    // now come from memory.
    Clear();
    bytes_.Swap(unpacked);
    path_ = qzpath();
    uint64_t size = 0;
    if (!BuildNodes(0, bytes_.Count(), nullptr, 0, size)) {
        LogSizes(true, "uncompressed file '%s' corrupt:  size(%u,%u)  crc32(%u,%u)\n", path, bytes_.Count(),
                 size_uncompressed, crc_uncompressed, crc_unpacked);
        Clear();
        return {nullptr, nullptr};
    }
    ApplyDictionary();
    qzlogargs args;
    args.AddPath(path);
    args.AddUInt(uint32_t(size_compressed));
    args.AddUInt(uint32_t(size_uncompressed));
    LogMessage(false, "qzfile", "loading compressed file '%s'  (%u -> %u)\n", args);
    return {root_, this};
}

qzfile_node_ref qzfile_document::LoadText(const qzpath& path)
{
    Clear();
    vecn<uint8_t> bytes;
    if (qzsysfile::ReadFile(path, bytes) <= 0) {
        SayWhyNotRead(path);
        return {nullptr, nullptr};
    }
    // The text arrives as UTF-16 units; a file that decodes to nothing fails.
    qzstring text = DecodeTextFile(path, bytes.Data(), bytes.Count());
    if (text.IsEmpty())
        return {nullptr, nullptr};

    // Comments: "//" outside any bracket group blanks the rest of its line;
    // inside a group it is part of the value (paths may hold it).
    int64_t depth = 0;
    bool comment = false;
    // In "<[a][b][c]> // x" the part from "//" to the line end turns to spaces, while "[p//q]"
    // stays as it is. The bracket depth restarts at zero after each blanked comment.
    for (uint64_t i = 0; i < text.Length(); ++i) {
        char16_t& u = text[i];
        if (comment) {
            if (u == u'\n' || u == u'\r') {
                comment = false;
                depth = 0;
            } else {
                u = u' ';
            }
            continue;
        }
        if (u == u'[')
            ++depth;
        else if (u == u']')
            --depth;
        else if (u == u'/' && depth == 0 && i + 1 < text.Length() && text[i + 1] == u'/') {
            comment = true;
            u = u' ';
        }
    }
    uint64_t position = 0;
    uint64_t unclosed = kNoPosition;
    // parent is null and Clear emptied root_, so the first element parsed becomes the root.
    if (!ParseTextElement(text, position, nullptr, 0, unclosed)) {
        // A document cut short would otherwise give its first part for the
        // whole; the blanked comments keep their line ends, so lines count
        // as in the file.
        if (unclosed != kNoPosition)
            LogUnclosedRecord(path, TextLineAt(text, unclosed));
        Clear();
        return {nullptr, nullptr};
    }
    return {root_, this};
}

namespace {

// Returns the text length when the unit does not occur.
uint64_t Find(const qzstring& text, uint64_t from, char16_t unit)
{
    while (from < text.Length() && text[from] != unit)
        ++from;
    return from;
}

// The content of the bracket group opening at `open`; `end` is left just
// past its closing bracket (or at the end of the text).
qzstring ReadGroup(const qzstring& text, uint64_t open, uint64_t& end)
{
    if (open >= text.Length()) {
        end = text.Length();
        return qzstring();
    }
    int64_t count = 0;
    uint64_t i = open;
    for (; i < text.Length(); ++i) {
        if (text[i] == u'[')
            ++count;
        else if (text[i] == u']' && --count == 0)
            break;
    }
    const uint64_t content_end = i;
    end = i < text.Length() ? i + 1 : i;
    // For "[ab]" opening at 0, i stops at 3 and the content is the 2 units from 1.
    return qzstring(content_end - open - 1, text.Data() + open + 1);
}

}  // namespace

// An element is '<', then bracket groups for type, name and value, then child elements, then '>';
// any other units between them are skipped. On an unclosed element the innermost call records its
// '<' first, since the outer calls return before reaching that test.
bool qzfile_document::ParseTextElement(const qzstring& text, uint64_t& position, qzfile_node* parent, uint32_t depth,
                                       uint64_t& unclosed)
{
    if (depth > kMaxDepth)
        return false;
    const uint64_t open = Find(text, position, u'<');
    if (open >= text.Length())
        return false;
    uint64_t end = 0;
    const qzstring type_name = ReadGroup(text, Find(text, open, u'['), end);
    qzfile_value* value = qzfile::CreateValue(qzfile::TypeIdFromName(type_name));
    qzfile_node* node = NewNode(value, parent);
    const qzstring name = ReadGroup(text, Find(text, end, u'['), end);
    value->name_hash = qzfile::HashName(name);
    const qzstring value_text = ReadGroup(text, Find(text, end, u'['), end);
    const bool parsed = value->ParseText(value_text);
    // Set even on failure, so the references never try to load these nodes from a file.
    value->children_loaded = true;
    if (!parsed)
        return false;
    uint64_t i = end;
    while (i < text.Length() && text[i] != u'>') {
        if (text[i] == u'<') {
            if (!ParseTextElement(text, i, node, depth + 1, unclosed))
                return false;
            continue;
        }
        ++i;
    }
    // The text ended before the element's '>' (or inside one of its groups).
    if (i >= text.Length()) {
        if (unclosed == kNoPosition)
            unclosed = open;
        return false;
    }
    // The caller resumes just past this element's '>'.
    position = i + 1;
    return true;
}

bool qzfile_document::ReadEnciphered(const qzpath& path)
{
    if (!keys_.IsComplete())
        return false;
    const int64_t file_size = qzsysfile::GetFileSize(path);
    // A negative size logs the reason, then fails the size test below.
    if (file_size < 0)
        SayWhyNotRead(path);
    if (file_size < int64_t(kEncipheredHeader) || uint64_t(file_size) > kMaxEncipheredSize)
        return false;
    vecn<uint8_t> file;
    if (qzsysfile::ReadFile(path, file) <= 0 || file.Count() < kEncipheredHeader) {
        SayWhyNotRead(path);
        return false;
    }
    uint8_t header[kEncipheredHeader];
    std::memcpy(header, file.Data(), sizeof(header));
    qzblfi::DecryptBuffer(header, sizeof(header), keys_.keys[0]);
    uint32_t h, n;
    std::memcpy(&h, header, 4);
    std::memcpy(&n, header + 4, 4);
    // Computed in 64 bits, so an h near 2^32 cannot wrap; h = 1000 caps the output at 2008 bytes.
    const uint64_t output_size = 2 * uint64_t(h) + 8;
    // file.Count() is at least 64 here, so the subtraction cannot wrap; n must fit in the bytes
    // after the header.
    if (n > file.Count() - kEncipheredHeader || output_size > kMaxEncipheredOutput)
        return false;
    uint8_t* payload = file.Data() + kEncipheredHeader;
    // The payload is decrypted in place with the second key, then the third.
    qzblfi::DecryptBuffer(payload, n, keys_.keys[1]);
    qzblfi::DecryptBuffer(payload, n, keys_.keys[2]);
    // The header's size bounds the document (its buffer holds 2h + 8
    // bytes), but is only a claim: the document is what the payload decodes
    // to, never a buffer of zeros made for the claim first. An entry that
    // reaches past the decoded bytes is damaged.
    vecn<uint8_t> output;
    qzcompress_content_check check = RootEntryCheck(output_size);
    if (!qzcompress::Decompress(payload, n, output, uint32_t(output_size), 0, false, &check) ||
        output.Count() > output_size)
        return false;  // a payload that does not decompress is an unreadable file
    bytes_.Swap(output);
    return true;
}

// The decoded bytes are then read as a binary document; any failure returns a null node carrying
// the document.
qzfile_node_ref qzfile_document::LoadEnciphered(const qzpath& path)
{
    Clear();
    bytes_.Clear();
    if (!ReadEnciphered(path)) {
        ++misses_;
        return {nullptr, this};
    }
    if (!BuildTree(path))
        return {nullptr, this};
    return {root_, this};
}
