/*
 * Checks names listed from content folders, reports the ones that cannot be used, and keeps the
 * run's destination bookkeeping. Paths are compared lexically through Components, which folds
 * ASCII case, drops "." and empty parts and resolves "..". LiesInside and LexicalPathKey both
 * build on it, and because Components drops the empty leading part, each of them checks the first
 * unit separately to tell rooted from relative paths. Listing failures are reported once per
 * folder per run, using a set guarded by a mutex and keyed by LexicalPathKey;
 * ForgetNamedListingFailures empties that set. Destination claims check the output root first and
 * then pass every file to ClaimRunFiles through ClaimRunOutputs. The remaining helpers build
 * listing patterns, pattern subjects and lower-cased destinations.
 */
#include "converter/qzsource_names.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "platform/qzplatform_fs.h"
#include "platform/qzplatform_text.h"

namespace {

char16_t Fold(char16_t u)
{
    // Only 'A' to 'Z' are folded. Letters outside ASCII, such as 'É', keep their case.
    return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u - u'A' + u'a') : u;
}

bool IsSeparator(char16_t u)
{
    return u == u'/' || u == u'\\';
}

// Units that stand for a byte of a system name that is not UTF-8, and lone
// surrogates (which only such names produce).
bool HoldsForeignBytes(const qzpath& name)
{
    // The scan walks UTF-16 units. A pair such as 0xD83D 0xDE00 passes. A lone 0xDC80, or a 0xD800
    // in the last position, returns true.
    for (uint64_t i = 0; i < name.Length(); ++i) {
        const char16_t u = name[i];
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        // A high surrogate followed by a low one is a valid pair, so both units are skipped
        // together.
        if (u <= 0xDBFF && i + 1 < name.Length() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// The components of a path read lexically: empty ones and "." dropped, ".."
// taking back the one before it (kept when there is none, as in "../x").
std::vector<std::u16string> Components(const qzpath& path)
{
    std::vector<std::u16string> out;
    std::u16string part;
    // A ".." removes the part before it unless there is none, or that part is itself "..". For
    // example, "a/../../b" goes [a], then [], then [..], then [.., b].
    auto close = [&out, &part] {
        if (part == u"..") {
            if (!out.empty() && out.back() != u"..")
                out.pop_back();
            else
                out.push_back(part);
        } else if (!part.empty() && part != u".") {
            out.push_back(part);
        }
        part.clear();
    };
    for (uint64_t i = 0; i < path.Length(); ++i) {
        if (IsSeparator(path[i]))
            close();
        else
            part.push_back(Fold(path[i]));
    }
    // This handles the last component, which has no separator after it.
    close();
    return out;
}

}  // namespace

qzname_fault CheckListedName(const qzpath& name, const qzpath& path)
{
    // The checks run in a fixed order. A name that holds a separator and also foreign bytes is
    // reported as kSeparator.
    for (uint64_t i = 0; i < name.Length(); ++i) {
        if (IsSeparator(name[i]))
            return qzname_fault::kSeparator;
    }
    if (name.View() == u"." || name.View() == u"..")
        return qzname_fault::kDotName;
    if (HoldsForeignBytes(name))
        return qzname_fault::kNotUtf8;
    // The length limit applies to the full path, not to the name alone.
    if (path.Length() > qzsysfile::kMaxPathUnits)
        return qzname_fault::kPathTooLong;
    return qzname_fault::kNone;
}

qzname_fault CheckListedFile(const qzpath& name, const qzpath& path, const qzpath& source)
{
    const qzname_fault fault = CheckListedName(name, path);
    // The file system is queried only when the name has passed every other check.
    if (fault == qzname_fault::kNone && qzsysfile::IsSpecialFile(source))
        return qzname_fault::kSpecialFile;
    return fault;
}

namespace {

void ReportUnusable(const qzconversion_context& context, qzname_fault fault, const qzpath& path, bool is_folder)
{
    if (fault == qzname_fault::kNone)
        return;
    qzlogargs args;
    args.AddPath(path);
    if (fault == qzname_fault::kSpecialFile) {
        ReportError(context, kTagConverter,
                    "(file '%s' is not a regular file (a pipe, socket or device): left alone. errors=%u)\n", args);
        return;
    }
    // kSeparator, kDotName and kNotUtf8 all share the two "cannot be used" lines below.
    if (fault == qzname_fault::kPathTooLong && is_folder)
        ReportError(context, kTagConverter, "(folder '%s' left alone: its path is longer than 1023 units. errors=%u)\n",
                    args);
    else if (fault == qzname_fault::kPathTooLong)
        ReportError(context, kTagConverter, "(file '%s' left alone: its path is longer than 1023 units. errors=%u)\n",
                    args);
    else if (is_folder)
        ReportError(context, kTagConverter, "(folder name '%s' cannot be used on this system. errors=%u)\n", args);
    else
        ReportError(context, kTagConverter, "(file name '%s' cannot be used on this system. errors=%u)\n", args);
}

}  // namespace

void ReportUnusableName(qzname_fault fault, const qzpath& path, bool is_folder)
{
    ReportUnusable(ConverterContext(), fault, path, is_folder);
}

void ReportOutputPathTooLong(const qzpath& path, const qzpath& output, bool is_folder)
{
    qzlogargs args;
    args.AddPath(path).AddPath(output);
    if (is_folder)
        ReportError(ConverterContext(), kTagConverter,
                    "(folder '%s' left alone: its output folder '%s' is longer than 1023 units. errors=%u)\n", args);
    else
        ReportError(ConverterContext(), kTagConverter,
                    "(file '%s' left alone: its output path '%s' is longer than 1023 units. errors=%u)\n", args);
}

namespace {

// The folders named so far this run. The walk, the folder's own job and
// the merged lists each list a folder; once it could not be listed, its
// one line says what all of them lost.
struct named_listing_failures {
    std::mutex lock;
    std::set<std::u16string> folders;
};

named_listing_failures& NamedListingFailures()
{
    // As a function-local static, this is constructed on first use, and C++ makes that
    // construction thread-safe.
    static named_listing_failures named;
    return named;
}

}  // namespace

void ForgetNamedListingFailures()
{
    named_listing_failures& named = NamedListingFailures();
    std::lock_guard<std::mutex> guard(named.lock);
    named.folders.clear();
}

void ReportListingFailure(const qzconversion_context& context, const qzsysfile::qzlisting_failure& failure)
{
    if (!failure.Failed())
        return;
    named_listing_failures& named = NamedListingFailures();
    {
        std::lock_guard<std::mutex> guard(named.lock);
        // The key makes "in/a/" and "IN\a" count as one folder, since both become "in/a". The
        // insert happens under the lock, but the report is logged after it is released.
        if (!named.folders.insert(std::u16string(LexicalPathKey(failure.folder).View())).second)
            return;
    }
    // A path too long to list gets the same folder line as a listed folder whose path is too long.
    if (failure.error == ENAMETOOLONG) {
        ReportUnusable(context, qzname_fault::kPathTooLong, failure.folder, true);
        return;
    }
    const std::string reason = qzplatform::ErrorText(failure.error);
    qzlogargs args;
    args.AddPath(failure.folder).AddText(reason);
    ReportError(context, kTagConverter, "(cannot list folder '%s': %s. errors=%u)\n", args);
}

void ReportListingFailure(const qzsysfile::qzlisting_failure& failure)
{
    ReportListingFailure(ConverterContext(), failure);
}

bool LiesInside(const qzpath& path, const qzpath& root)
{
    const std::vector<std::u16string> p = Components(path);
    const std::vector<std::u16string> r = Components(root);
    // The path needs strictly more components than the root, so the root itself does not lie
    // inside it. For example, "out/x" against "OUT/" compares [out, x] with [out] and gives true.
    if (p.size() <= r.size())
        return false;
    for (size_t i = 0; i < r.size(); ++i) {
        if (p[i] != r[i])
            return false;
    }
    // A root that climbs ("../out") holds nothing that climbs further.
    for (size_t i = r.size(); i < p.size(); ++i) {
        if (p[i] == u"..")
            return false;
    }
    // Absolute and relative forms never mix.
    const bool p_rooted = path.Length() > 0 && IsSeparator(path[0]);
    const bool r_rooted = root.Length() > 0 && IsSeparator(root[0]);
    return p_rooted == r_rooted;
}

qzpath LexicalPathKey(const qzpath& path)
{
    qzpath key;
    // For example, "\A/./b/" becomes "/a/b".
    if (path.Length() > 0 && IsSeparator(path[0]))
        key.Push(u'/');
    const std::vector<std::u16string> parts = Components(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            key.Push(u'/');
        key.Append(qzpath(std::u16string_view(parts[i])));
    }
    return key;
}

bool IsRunDestination(const qzpath& path, const qzpath& except)
{
    qzpath owner;
    // The owner is compared with except using exact equality, not lexically. An empty except lets
    // any claimant count.
    return FindRunFileClaim(path, owner) && (except.IsEmpty() || !(owner == except));
}

qzpath TextCopyPath(const qzpath& file)
{
    // The suffix is added to the whole name, so "x.tsb" becomes "x.tsb.txt".
    return file + std::string_view(".txt");
}

bool ClaimRunOutputs(const qzpath& claimant, const vecn<qzpath>& files)
{
    qzpath owner;
    qzpath held;
    if (ClaimRunFiles(files, claimant, owner, held))
        return true;
    qzlogargs args;
    args.AddPath(owner).AddPath(claimant).AddPath(held);
    // The line names the earlier claimant, this claimant, and the file they share, in that order.
    ReportConverterError("(files '%s' and '%s' both write '%s': the second is left alone. errors=%u)\n", args);
    return false;
}

bool qzdestination_claims::Claim(const qzpath& source, const qzpath& destination, const vecn<qzpath>& beside)
{
    // The root check comes first, so a destination outside the root claims none of its files,
    // including the ones beside it.
    if (!LiesInside(destination, root_)) {
        qzlogargs args;
        args.AddPath(destination).AddPath(source);
        ReportConverterError("(destination '%s' of '%s' lies outside the output folder. errors=%u)\n", args);
        return false;
    }
    vecn<qzpath> files;
    // The destination is placed first, followed by the files beside it in the order given.
    files.Push(destination);
    for (const qzpath& file : beside)
        files.Push(file);
    return ClaimRunOutputs(source, files);
}

vecn<qzstring> DistinctFileTypes(const qz_config_folderpair& pair)
{
    vecn<qzstring> out;
    for (uint64_t t = 0; t < pair.file_types.Count(); ++t) {
        const qzstring& type = pair.file_types[t];
        bool seen = false;
        // Each type is compared with every type kept so far, ignoring ASCII case, and the first
        // spelling wins. For example, "jpg JPG png" gives [jpg, png].
        for (uint64_t k = 0; k < out.Count() && !seen; ++k) {
            const qzstring& other = out[k];
            seen = other.Length() == type.Length();
            for (uint64_t i = 0; seen && i < type.Length(); ++i)
                seen = Fold(type[i]) == Fold(other[i]);
        }
        if (!seen)
            out.Push(type);
    }
    return out;
}

vecn<qzpath> ListTypedFiles(const qz_config_folderpair& pair, const qzpath& folder,
                            qzsysfile::qzlisting_failure* failure)
{
    vecn<qzpath> names;
    std::unordered_set<std::u16string> seen;
    const vecn<qzstring> file_types = DistinctFileTypes(pair);
    for (uint64_t t = 0; t < file_types.Count(); ++t) {
        qzstring pattern("*.");
        pattern.Append(file_types[t]);
        qzsysfile::qzlisting_failure unlisted;
        vecn<qzpath> listed = qzsysfile::ListFiles(folder, pattern, &unlisted);
        // One failing pattern abandons the whole listing, including names already gathered under
        // earlier types.
        if (unlisted.Failed()) {
            // Some of the folder's names are missing: none of them is used.
            if (failure != nullptr)
                *failure = unlisted;
            return vecn<qzpath>();
        }
        for (uint64_t i = 0; i < listed.Count(); ++i) {
            // Types that overlap ("png" and "p?g") list one file under each;
            // it is handled once, under the first.
            if (seen.emplace(listed[i].View()).second)
                names.Push(listed[i]);
        }
    }
    return names;
}

qzstring8u PatternSubject(const qzpath& name)
{
    qzstring8u out;
    bool narrow = true;
    // The scan stops at the first unit of 256 or more.
    for (uint64_t i = 0; i < name.Length() && narrow; ++i)
        narrow = name[i] < 256;
    if (narrow) {
        for (uint64_t i = 0; i < name.Length(); ++i)
            out.Push(static_cast<char>(name[i]));
        return out;
    }
    std::string utf8;
    qzplatform::AppendSystemText(name.Data(), name.Length(), utf8);
    out.Append(utf8.size(), utf8.data());
    return out;
}

qzpath LowerCasedDestination(const qzpath& out_folder, const qzpath& name)
{
    qzpath destination = out_folder + name;
    // The folder part is lower-cased too, and only ASCII letters change.
    for (char16_t& u : destination) {
        if (u >= u'A' && u <= u'Z')
            u = static_cast<char16_t>(u - u'A' + u'a');
    }
    return destination;
}

bool IsImageExtension(const qzstring8u& e)
{
    return e == "png" || e == "tif" || e == "bmp" || e == "jpg" || e == "tga" || e == "ttx" || e == "qzt" ||
           e == "ttc" || e == "dds";
}

bool IsGeometrySourceExtension(const qzstring8u& e)
{
    return e == "tgi" || e == "tgb" || e == "tgc";
}

bool IsListedImageStem(const vecn<qzstring>& list, const qzpath& file_name)
{
    if (list.IsEmpty())
        return false;
    qzpath stem = file_name;
    // The loop stops before index 0, so ".hidden" keeps its dot, while "a.b.png" becomes "a.b".
    for (uint64_t i = stem.Length(); i > 1; --i) {
        if (stem[i - 1] == u'.') {
            stem.Resize(i - 1);
            break;
        }
    }
    for (const qzstring& entry : list) {
        // The comparison is case-sensitive and takes the stem exactly as listed.
        if (entry == stem)
            return true;
    }
    return false;
}
