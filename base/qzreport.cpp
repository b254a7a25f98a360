#include "base/qzreport.h"

#include <cerrno>
#include <string>

#include "base/qzlog_tags.h"
#include "platform/qzplatform_fs.h"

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

uint32_t ReportWriteFailure(const qzconversion_context& context, const qzpath& path, int error)
{
    if (error == 0)
        return ReportWriteFailure(context, path);
    const std::string reason = qzplatform::ErrorText(error);
    qzlogargs args;
    args.AddPath(path).AddText(reason);
    return ReportError(context, kTagConverter, "(cannot write file '%s': %s. errors=%u)\n", args);
}

bool WriteOrCount(const qzconversion_context& context, const qzpath& path, const std::function<bool()>& write)
{
    errno = 0;
    if (write())
        return true;
    // Taken before the line is logged, which may change it.
    const int error = errno;
    ReportWriteFailure(context, path, error);
    return false;
}
