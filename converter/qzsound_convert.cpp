#include "converter/qzsound_convert.h"

#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzresave_convert.h"
#include "property/qz2file.h"
#include "property/qzsyssound.h"

namespace {

// Up to and including the last separator at index 1 or later.
uint64_t FolderLength(const qzpath& path)
{
    for (uint64_t i = path.Length(); i > 1; --i) {
        if (path[i - 1] == u'/' || path[i - 1] == u'\\')
            return i;
    }
    return 0;
}

}  // namespace

bool ConvertWavFile(qzpath source, qzpath destination)
{
    const uint64_t source_folder = FolderLength(source);
    const qzpath folder(source, 0, source_folder);
    const qzpath name(source, source_folder, source.Length() - source_folder);
    const qzpath out_folder(destination, 0, FolderLength(destination));
    if (!convert_wav_sound(name, folder, out_folder)) {
        RaiseCounter(converter_counters.errors);
        return false;
    }
    RaiseCounter(converter_counters.copied_files);
    RaiseCounter(converter_counters.sounds);
    return true;
}

bool ResaveSoundFile(qzpath source, qzpath destination)
{
    bool loaded = false;
    qzsoundeffect_data sound;
    if (qzsysfile::GetFileSize(source) < 0) {
        qzsyssound::LogError("(sound file '%s' not found)\n", source);
    } else {
        qz2file file;
        file.root_type_required = true;
        loaded = file.LoadFile(source, {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, qzstring8u());
    }
    if (!loaded) {
        ReportConverterError("(sound file v1 '%s' is invalid. errors=%u)\n\n", source);
        ReportConverterError("(sound file v2 '%s' is invalid. errors=%u)\n\n", source);
        return false;
    }

    bool saved = false;
    if (sound.data.Count() == 0) {
        qzsyssound::LogError("(unable to save sound '%s', no memory block exists)\n", destination);
    } else {
        qz2file file;
        saved = file.SaveBinary(destination, {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, 1, qzstring8u());
    }
    if (!saved) {
        ReportConverterError("(sound file save '%s' failed. errors=%u)\n\n", destination);
        return false;
    }

    const double compressed = CompressedPercent(source, destination);
    qzlogargs args;
    args.AddPath(destination).AddString(sound.format).AddFloat(&sound.frequency).AddDouble(&compressed);
    LogConverter(false, "  sound file '%s':  format=%s  freq=%.2f  compressed=%.0f\n", args);
    RaiseCounter(converter_counters.sounds);
    return true;
}
