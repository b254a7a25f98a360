// Path operations of qzpath: normalisation, the split into folder, file name
// and extension, extension replacement and the order of folder listings.
#include "base/qzstring.h"

namespace {

inline bool IsSeparator(char16_t u)
{
    return u == u'/' || u == u'\\';
}

// Index of the last separator at index 1 or later, -1 when none: a
// separator at index 0 is the path's root, never a split point.
int64_t LastSplitPoint(const char16_t* units, uint64_t length)
{
    for (uint64_t i = length; i > 1; --i) {
        if (IsSeparator(units[i - 1]))
            return static_cast<int64_t>(i - 1);
    }
    return -1;
}

inline char Narrow(char16_t unit)
{
    return unit < 256 ? static_cast<char>(unit) : '?';
}

}  // namespace

qzpath qzpath::GetNormalized() const
{
    qzpath result;
    uint64_t i = 0;
    if (length_ >= 2 && IsSeparator(units_[0]) && units_[0] == units_[1]) {
        // A network path keeps its two leading separators, as backslashes.
        result.Push(u'\\').Push(u'\\');
        i = 2;
    }
    bool in_run = false;
    for (; i < length_; ++i) {
        if (IsSeparator(units_[i])) {
            if (!in_run)
                result.Push(u'/');
            in_run = true;
        } else {
            result.Push(units_[i]);
            in_run = false;
        }
    }
    return result;
}

qzpath qzpath::GetFolder() const
{
    const int64_t split = LastSplitPoint(units_, length_);
    if (split < 0)
        return qzpath();
    return qzpath(*this, 0, static_cast<uint64_t>(split) + 1);
}

qzpath qzpath::GetFileName() const
{
    const int64_t split = LastSplitPoint(units_, length_);
    if (split < 0)
        return *this;
    const uint64_t start = static_cast<uint64_t>(split) + 1;
    return qzpath(*this, start, length_ - start);
}

qzstring8u qzpath::GetFileName8u() const
{
    return GetFileName().ToString8u();
}

qzstring8u qzpath::GetExtension() const
{
    qzstring8u result;
    uint64_t dot = length_;
    for (uint64_t i = length_; i > 0; --i) {
        if (units_[i - 1] == u'.') {
            dot = i - 1;
            break;
        }
    }
    if (dot == length_ || dot == 0 || dot + 1 == length_)
        return result;
    for (uint64_t i = dot + 1; i < length_; ++i)
        result.Push(Narrow(units_[i]));
    return result;
}

void qzpath::ReplaceExtension(std::string_view extension)
{
    int64_t dot = -1;
    int64_t slash = -1;
    for (uint64_t i = 0; i < length_; ++i) {
        if (units_[i] == u'.')
            dot = static_cast<int64_t>(i);
        if (units_[i] == u'/')
            slash = static_cast<int64_t>(i);
    }
    // A '.' at index 0 starts a hidden name, not an extension; one before the
    // last '/' belongs to a folder name.
    if (dot > 0 && (slash < 0 || slash < dot))
        length_ = static_cast<uint64_t>(dot);
    Push(u'.');
    Append(extension);
}

int32_t qzpath::Compare(const qzpath& other) const
{
    const uint64_t n = length_ < other.length_ ? length_ : other.length_;
    for (uint64_t i = 0; i < n; ++i) {
        if (units_[i] != other.units_[i]) {
            return static_cast<int32_t>(units_[i]) - static_cast<int32_t>(other.units_[i]);
        }
    }
    if (length_ < other.length_)
        return -1;
    if (length_ > other.length_)
        return 1;
    return 0;
}
