/*
 * Converts and re-saves sound files. Each function takes a stamp of its source before reading it
 * and compares it only after a successful write, so a failure returns false before the watch is
 * consulted. ConvertWavFile splits the paths into folder and name for convert_wav_sound and runs
 * the write inside WriteOrSayWhy. ResaveSoundFile loads a ".tsb" as a typed qz2file document,
 * refuses one whose data block is empty, and saves it as binary. It then logs the sound's format,
 * its frequency and how much it was compressed.
 */
#include "converter/qzsound_convert.h"

#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzresave_convert.h"
#include "converter/qzsource_watch.h"
#include "property/qz2file.h"
#include "property/qzsyssound.h"

namespace {

// Up to and including the last separator at index 1 or later.
uint64_t FolderLength(const qzpath& path)
{
    // The loop stops while i is still above 1, so a separator at index 0 is not counted. For
    // example, "in/a.wav" gives 3, while "/a.wav" gives 0.
    for (uint64_t i = path.Length(); i > 1; --i) {
        if (path[i - 1] == u'/' || path[i - 1] == u'\\')
            return i;
    }
    return 0;
}

}  // namespace

bool ConvertWavFile(qzpath source, qzpath destination, const qzconversion_context& context)
{
    // The folder part keeps its trailing separator, and the name is everything after it. For
    // example, "in/a.wav" splits into "in/" and "a.wav".
    const uint64_t source_folder = FolderLength(source);
    const qzpath folder(source, 0, source_folder);
    const qzpath name(source, source_folder, source.Length() - source_folder);
    const qzpath out_folder(destination, 0, FolderLength(destination));
    const qzsource_watch watch(source);
    // A write that fails says why before the caller's line for the sound.
    if (!WriteOrSayWhy(destination, [&] { return convert_wav_sound(name, folder, out_folder, &context); })) {
        // WriteOrSayWhy has already logged its reason by this point. This line only counts the
        // error.
        RaiseCounter(context.counters->errors);
        return false;
    }
    // This runs after a successful write, so the destination it may mark is one that exists.
    watch.MarkIfChanged(destination);
    RaiseCounter(context.counters->copied_files);
    RaiseCounter(context.counters->sounds);
    return true;
}

bool ResaveSoundFile(qzpath source, qzpath destination, const qzconversion_context& context)
{
    const qzsource_watch watch(source);
    bool loaded = false;
    qzsoundeffect_data sound;
    // A negative size is treated as a source that cannot be read. In that case no load is
    // attempted and loaded stays false.
    if (qzsysfile::GetFileSize(source) < 0) {
        // One that is there but cannot be opened says why instead.
        if (!SayWhyNotRead(source))
            qzsyssound::LogError("(sound file '%s' not found)\n", source);
    } else {
        qz2file file;
        file.root_type_required = true;
        loaded = file.LoadFile(source, {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, qzstring8u());
    }
    if (!loaded) {
        ReportError(context, kTagConverter, "(sound file v1 '%s' is invalid. errors=%u)\n\n",
                    qzlogargs().AddPath(source));
        ReportError(context, kTagConverter, "(sound file v2 '%s' is invalid. errors=%u)\n\n",
                    qzlogargs().AddPath(source));
        return false;
    }

    bool saved = false;
    // An empty data block logs its own line and leaves saved false, so the save-failed line below
    // is logged as well.
    if (sound.data.Count() == 0) {
        qzsyssound::LogError("(unable to save sound '%s', no memory block exists)\n", destination);
    } else {
        // This is called only when a write will actually follow.
        context.BeforeOutputWrite();
        qz2file file;
        saved = WriteOrSayWhy(destination, [&] {
            return file.SaveBinary(destination, {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, 1, qzstring8u());
        });
    }
    if (!saved) {
        ReportError(context, kTagConverter, "(sound file save '%s' failed. errors=%u)\n\n",
                    qzlogargs().AddPath(destination));
        return false;
    }
    watch.MarkIfChanged(destination);

    // The percentage is printed with "%.0f", so it appears as a whole number.
    const double compressed = CompressedPercent(source, destination);
    qzlogargs args;
    // The arguments must follow the order of the format string: the path, then the format, the
    // frequency and the compression.
    args.AddPath(destination).AddString(sound.format).AddFloat(&sound.frequency).AddDouble(&compressed);
    LogConverter(false, "  sound file '%s':  format=%s  freq=%.2f  compressed=%.0f\n", args);
    // Unlike ConvertWavFile, only the sounds counter is raised here, not copied_files.
    RaiseCounter(context.counters->sounds);
    return true;
}
