/*
 * Reports conversion outcomes through the log. Errors raise the run's shared error counter, and a
 * step's own when one is given, and end their line with the new total. Write failures become such
 * errors, with the system's reason text when an error code is known. Read failures log one line
 * per file, and only for errors other than a missing file or folder.
 */
#include "base/qzreport.h"

#include <cerrno>
#include <string>

#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "platform/qzplatform_fs.h"

uint32_t ReportError(const qzconversion_context& context, const qzhashedname& tag, const qzhashedname& format,
                     qzlogargs args)
{
    const uint32_t errors = RaiseCounter(context.counters->errors);
    if (context.step_errors != nullptr)
        RaiseCounter(*context.step_errors);
    // The raised count is appended last, filling the format's trailing %u: a third error prints
    // "errors=3".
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
    const int error = qzsysfile::LastWriteError();
    // Cleared once taken, so that a later report does not pick up this code again.
    qzsysfile::ClearLastWriteError();
    return ReportWriteFailure(context, path, error);
}

uint32_t ReportWriteFailure(const qzconversion_context& context, const qzpath& path, int error)
{
    qzlogargs args;
    args.AddPath(path);
    // Code 0 means no reason is known, so the format without ": %s" is used.
    if (error == 0)
        return ReportError(context, kTagConverter, "(cannot write file '%s'. errors=%u)\n", args);
    const std::string reason = qzplatform::ErrorText(error);  // the arguments point into it
    args.AddText(reason);
    return ReportError(context, kTagConverter, "(cannot write file '%s': %s. errors=%u)\n", args);
}

bool WriteOrCount(const qzconversion_context& context, const qzpath& path, const std::function<bool()>& write)
{
    int error = 0;
    if (qzsysfile::AttemptWrite(write, error))
        return true;
    ReportWriteFailure(context, path, error);
    return false;
}

bool WriteOrSayWhy(const qzpath& path, const std::function<bool()>& write)
{
    int error = 0;
    if (qzsysfile::AttemptWrite(write, error))
        return true;
    // With no error code nothing is logged and no counter is raised, but the caller still gets
    // false.
    if (error != 0) {
        qzlogargs args;
        const std::string reason = qzplatform::ErrorText(error);  // the arguments point into it
        args.AddPath(path).AddText(reason);
        LogMessage(true, kTagConverter, "(cannot write file '%s': %s)\n", args);
    }
    return false;
}

void LogUnreadableFile(const qzpath& path, const std::string& reason)
{
    qzlogargs args;
    args.AddPath(path).AddText(reason);
    // Several steps meet such a file (its up-to-date test, its reader's
    // open, an alpha file's image): the line comes once.
    LogMessageOnce(true, kTagConverter, "(file '%s' cannot be read: %s)\n", args);
}

bool SayWhyNotRead(const qzpath& path)
{
    const int error = qzsysfile::LastReadError();
    qzsysfile::ClearLastReadError();
    // Not there: the reader's own line says so.
    if (error == 0 || error == ENOENT || error == ENOTDIR)
        return false;
    LogUnreadableFile(path, qzplatform::ErrorText(error));
    return true;
}
