/*
 * Takes a stamp of each source when it is constructed or added, and compares stamps again after
 * the write. A stamp that could not be taken, either before or after, counts as a change. Each
 * call marks the destination for the first changed file only.
 */
#include "converter/qzsource_watch.h"

#include "base/qzlog_tags.h"
#include "base/qzreport.h"

qzsource_watch::qzsource_watch(const qzpath& source)
{
    Add(source);
}

void qzsource_watch::Add(const qzpath& path)
{
    watched& file = files_.emplace_back();
    file.path = path;
    file.stamped = qzsysfile::GetFileStamp(path, file.before);
}

void qzsource_watch::MarkIfChanged(const qzpath& destination) const
{
    for (const watched& file : files_) {
        qzsysfile::qzfile_stamp after;
        if (file.stamped && qzsysfile::GetFileStamp(file.path, after) && after == file.before)
            continue;
        if (qzsysfile::MarkOutOfDate(destination))
            ReportInfo(kTagConverter, "  (file '%s' changed while it was converted: it is converted again next run)\n",
                       qzlogargs().AddPath(file.path));
        // This returns even when marking fails, so later files are not checked.
        return;
    }
}
