/*
 * Forwards each converter message, with its error flag and prepared arguments, to the shared log
 * under the converter tag.
 */
#include "converter/qzconverter_log.h"

#include "base/qzlog_tags.h"

void LogConverter(bool is_error, const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(is_error, kTagConverter, format, args);
}
