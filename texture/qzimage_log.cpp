/*
 * Turns the image code's typed arguments, in the order given, into the general log's argument list
 * and passes the line to LogMessage under one of two tags.
 */
#include "texture/qzimage_log.h"

#include "base/qzlog.h"
#include "base/qzlog_tags.h"

namespace qzimage_log {

void Write(bool is_error, tag t, const char* format, size_t format_length, std::initializer_list<arg> args)
{
    qzlogargs list;
    for (const arg& a : args) {
        switch (a.type) {
            case arg::kind::sint:
                list.AddInt(a.s);
                break;
            case arg::kind::uint:
                list.AddUInt(a.u);
                break;
            case arg::kind::path: {
                const auto* p = static_cast<const qzpath*>(a.p);
                list.AddUnits(p->Data(), p->Length());
                break;
            }
            case arg::kind::string: {
                const auto* s = static_cast<const qzstring*>(a.p);
                list.AddUnits(s->Data(), s->Length());
                break;
            }
            case arg::kind::text:
                list.AddText(static_cast<const char*>(a.p));
                break;
        }
    }
    // The length comes from the caller (the literal's size less its terminator), so the format is
    // not scanned here; tag::utility goes to kTagImageUtility, and every other tag to kTagImage.
    const qzhashedname name(format, uint32_t(format_length));
    LogMessage(is_error, t == tag::utility ? kTagImageUtility : kTagImage, name, list);
}

}  // namespace qzimage_log
