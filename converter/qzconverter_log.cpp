#include "converter/qzconverter_log.h"

void LogConverter(bool is_error, const qzhashedname& format, const qzlogargs& args)
{
    static constexpr qzhashedname kTag("nbvx4_cc");
    LogMessage(is_error, kTag, format, args);
}
