#pragma once
// The state of the files an output is made from, taken before a road reads
// them. A conversion takes seconds, and a source saved again meanwhile must
// not leave an output that reads as newer than it: every road that writes
// from its sources (images, geometry, sounds, re-saved runtime files) holds
// one while it converts.
#include <vector>

#include "base/qzstring.h"
#include "base/qzsysfile.h"

class qzsource_watch {
 public:
    explicit qzsource_watch(const qzpath& source);
    // One more file the output is made from (an image's alpha file).
    void Add(const qzpath& path);
    // After `destination` was written from the files: when one of them is no
    // longer the one that was read (or its state could not be told), the
    // destination is marked out of date (qzsysfile::MarkOutOfDate) and
    // "  (file '<that file>' changed while it was converted: it is
    // converted again next run)" says so. Nothing when the destination is
    // not there.
    void MarkIfChanged(const qzpath& destination) const;

 private:
    struct watched {
        qzpath path;
        qzsysfile::qzfile_stamp before;
        bool stamped = false;
    };
    std::vector<watched> files_;
};
