// Node documents from arbitrary bytes: the binary, text and enciphered
// readers (with test keys) end without reading or writing outside their
// buffers, looping or allocating without bound, and a failed load leaves a
// document that can be cleared and loaded again.
#include <cstdint>

#include "property/qzfile_document.h"
#include "tests/fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qzfuzz::WriteScratchFile(data, size, ".nodedoc");
    if (path.empty())
        return 0;

    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("fuzz key one");
    keys.keys[1] = qzstring8u("fuzz key two");
    keys.keys[2] = qzstring8u("fuzz key three");
    const qzpath p(path.c_str());
    qzfile_document doc;
    doc.SetKeys(keys);
    for (int form = 0; form < 3; ++form) {
        const qzfile_node_ref r = form == 0 ? doc.LoadBinary(p) : form == 1 ? doc.LoadText(p) : doc.LoadEnciphered(p);
        // Walk what was read the way the geometry loader does.
        if (r.node)
            for (qzfile_node_ref c = r.Child(
                     r.node->first_child && r.node->first_child->value ? r.node->first_child->value->name_hash : 0);
                 c.node; c = c.NextSibling()) {
                volatile uint32_t n = c.node->value->ElementCount();
                (void)n;
            }
    }
    return 0;
}
