/*
 * Sends a source to one of four converters by its lower-cased extension: "wav" to ConvertWavFile,
 * and "tsb", "qzb" or "qza" to the matching resave. The order matters: the destination is renamed
 * first, then claimed, then checked for being out of date, and only then converted as a job on the
 * run pool. After a conversion succeeds, the destination is marked out of date if anything was
 * counted, and it is recorded as written in the output listing.
 */
#include "converter/qzruntime_files.h"

#include "converter/qzconverter_state.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzoutput_losses.h"
#include "converter/qzresave_convert.h"
#include "converter/qzsound_convert.h"

qzruntime_file_result ConvertRuntimeFile(const qzstring8u& extension, const qzpath& source, qzpath destination,
                                         qzdestination_claims& claims, qzfolder_listing& outputs, uint32_t verbose)
{
    const bool is_wav = extension == "wav";
    if (!is_wav && extension != "tsb" && extension != "qzb" && extension != "qza")
        return qzruntime_file_result::kOtherRoad;
    // The rename comes before the claim and the out-of-date check, so both look at the ".tsb" file
    // that is actually written rather than at a ".wav" name.
    if (is_wav)
        destination.ReplaceExtension("tsb");
    // A destination already claimed by another source is never checked for staleness. Both this
    // case and an up-to-date destination return kDone, never kFailed.
    if (!claims.Claim(source, destination) || !IsOutOfDate(source, destination, verbose, &outputs))
        return qzruntime_file_result::kDone;
    // A runtime file read with parts left out is written without them.
    const qzoutput_losses losses(ConverterContext(verbose));
    const qzconversion_context& context = losses.Context();
    const bool converted = ConvertOnRunPool(source, [&] {
        if (is_wav)
            return ConvertWavFile(source, destination, context);
        if (extension == "tsb")
            return ResaveSoundFile(source, destination, context);
        if (extension == "qzb")
            return ResaveGeometryFile(source, destination, context);
        // The check above lets only four extensions through, so anything reaching this line is
        // "qza".
        return ResaveAnimationFile(source, destination, context);
    });
    if (!converted) {
        if (is_wav)
            ReportConverterError("(cannot convert wav file '%s'. errors=%u)\n\n", source);
        else
            RaiseCounter(converter_counters.errors);
        return qzruntime_file_result::kFailed;
    }
    // This runs only after a successful conversion, so a failed one is never marked or noted.
    losses.MarkIfCounted(destination);
    outputs.NoteWritten(destination);
    return qzruntime_file_result::kDone;
}
