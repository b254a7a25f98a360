#pragma once
// State of one property-file load, handed down through every read operation
// and to the create operations of registered types. Lives on the loader's
// stack for one call; belongs to one thread.
#include <cstdint>

#include "base/qzfunction.h"
#include "base/qzstring.h"

class qzarena;

struct qz2file_load_context {
    // Links still to resolve after the first pass; the link pass runs only
    // when this is not 0.
    uint64_t pending_links = 0;
    uint64_t reserved = 0;
    // Empty, or "middle" / "property not found" as the link pass sets it.
    qzstring8u status;
    // Asked whether a load may go on; empty in every load of this system.
    qzfunction<bool()> continue_callback;
    // Pool the create operations take instances from; null makes them use
    // the general allocator. Not owned.
    qzarena* arena = nullptr;
    // The file as messages name it; null names it by the qz2file's path.
    // Not owned.
    const qzpath* message_path = nullptr;
    // Set once the bytes read are a compressed file's unpacked payload, so
    // that a byte offset named in a message is known for one of those.
    bool unpacked = false;
};
