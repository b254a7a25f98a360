#include "base/qzreport.h"

#include "base/qzlog_tags.h"

uint32_t ReportError(const qzconversion_context& context, const qzhashedname& tag, const qzhashedname& format,
                     qzlogargs args)
{
    const uint32_t errors = RaiseCounter(context.counters->errors);
    args.AddUInt(errors);
    LogMessage(true, tag, format, args);
    return errors;
}

void ReportInfo(const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(false, tag, format, args);
}

uint32_t ReportWriteFailure(const qzconversion_context& context, const qzpath& path)
{
    qzlogargs args;
    args.AddPath(path);
    return ReportError(context, kTagConverter, "(cannot write file '%s'. errors=%u)\n", args);
}
