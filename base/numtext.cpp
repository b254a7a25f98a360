// Number text: integers and reals written as text, 16-bit and 8-bit text
// read back into numbers, vectors and matrices, and the value tokenizer.
//
// The 16-bit readers behave like the C library conversions (strtof, strtod,
// strtoll, strtoull) in the C locale and therefore need white space between
// components; the 8-bit readers step over exactly one character after each
// number, so '1,2,3' reads as three numbers. Both are built on
// std::from_chars / std::to_chars, which never consult the process locale.
#include "base/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// The most units the 16-bit real readers look at for one number, and the
// most the integer readers look at in all.
constexpr uint64_t kRealUnits = 35;
constexpr uint64_t kIntegerUnits = 64;
// The most characters the 8-bit readers take for one number.
constexpr uint64_t kMaxNumberChars = 65535;
// Room of the text of one formatted component, its NUL included.
constexpr size_t kComponentRoom = 32;

// The six characters that count as white space in the C locale. The 16-bit readers and ToUInt32Hex
// skip these, while the 8-bit cursor readers skip only the space character.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
inline bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that IsHexDigit accepts; any other character falls through to the upper-case
// branch and gives a meaningless value. For example, 'B' gives 11.
inline int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// For a matched real whose value lies outside the type: true when it is too
// large (infinity), false when too small (zero). Judged from the position of
// the first significant digit and the exponent of the text.
bool RealTextOverflows(const char* first, const char* last, bool hex)
{
    // The count of integer digits, or of zeros after the point before the first significant digit,
    // gives the order of magnitude. The exponent then shifts it. For example, "1e400" gives 1 +
    // 400 > 0, so it is infinity, and "0.0001e-400" gives -3 - 400 < 0, so it is zero.
    int64_t int_digits = 0;
    int64_t frac_zeros = 0;
    bool seen_point = false;
    bool significant = false;
    const char* p = first;
    const char exp_lower = hex ? 'p' : 'e';
    // The exponent letter is matched without regard to case by setting bit 0x20. Hex text needs
    // 'p', because 'e' is a hex digit there.
    for (; p < last && (p[0] | 0x20) != exp_lower; ++p) {
        if (*p == '.') {
            seen_point = true;
        } else if (!significant && *p == '0') {
            if (seen_point)
                ++frac_zeros;
        } else {
            significant = true;
            if (!seen_point)
                ++int_digits;
        }
    }
    int64_t exponent = 0;
    if (p < last) {
        ++p;
        bool negative = false;
        if (p < last && (*p == '+' || *p == '-'))
            negative = (*p++ == '-');
        for (; p < last && IsDigit(*p); ++p) {
            // Growth stops once the exponent reaches 10^8, which keeps it far from int64 overflow.
            // It is still far beyond any exponent the real types can hold, so the verdict does not
            // change.
            if (exponent < 100000000)
                exponent = exponent * 10 + (*p - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // Each hex digit holds 4 bits and the 'p' exponent is binary, so hex digit counts are scaled
    // by 4. Decimal digits and the 'e' exponent are both base 10. For example, "1p2000" gives 4 +
    // 2000.
    const int64_t scale = hex ? 4 : 1;
    const int64_t magnitude = int_digits > 0 ? int_digits * scale + exponent : -frac_zeros * scale + exponent;
    // from_chars reports out of range only for text too large or too small for the type, so the
    // sign of the order of magnitude is enough to choose between them.
    return magnitude > 0;
}

// Reads a real like strtod / strtof (C locale). Returns the characters consumed.
template <typename Real>
size_t ReadRealC(const char* text, size_t length, Real& value)
{
    // Cleared first, so every early return leaves the value 0.
    value = 0;
    size_t i = 0;
    while (i < length && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = (text[i++] == '-');
    // from_chars itself accepts a leading '-', so a second sign must be refused here. Otherwise
    // "--1" would read as 1.
    if (i >= length || text[i] == '+' || text[i] == '-')
        return 0;
    const char* end = text + length;
    Real parsed = 0;
    const char* stop = nullptr;
    // "0x" or "0X", matched without regard to case. from_chars in hex format takes no prefix, so
    // reading starts after it.
    if (i + 1 < length && text[i] == '0' && (text[i + 1] | 0x20) == 'x') {
        const char* digits = text + i + 2;
        if (digits < end && (IsHexDigit(*digits) || (*digits == '.' && digits + 1 < end && IsHexDigit(digits[1])))) {
            // As in strtod, at least one hex digit is needed, either directly or after a '.'.
            // Otherwise only the '0' is taken.
            const std::from_chars_result r = std::from_chars(digits, end, parsed, std::chars_format::hex);
            if (r.ec == std::errc::invalid_argument)
                return 0;
            stop = r.ptr;
            // On out of range, from_chars leaves the parsed value untouched but still moves the
            // pointer past the whole match. The match is then judged to be either infinity or
            // zero.
            if (r.ec == std::errc::result_out_of_range) {
                parsed = RealTextOverflows(digits, stop, true) ? std::numeric_limits<Real>::infinity() : Real(0);
            }
        } else {
            // Only the '0' counts as consumed, so "0xg" returns 1 with value 0.
            stop = text + i + 1;  // "0x" without digits reads as the 0
            parsed = 0;
        }
    } else {
        const std::from_chars_result r = std::from_chars(text + i, end, parsed, std::chars_format::general);
        if (r.ec == std::errc::invalid_argument)
            return 0;
        stop = r.ptr;
        if (r.ec == std::errc::result_out_of_range) {
            parsed = RealTextOverflows(text + i, stop, false) ? std::numeric_limits<Real>::infinity() : Real(0);
        }
    }
    // The sign is applied last, so "-1e-400" gives -0 and "-1e400" gives -infinity.
    value = negative ? -parsed : parsed;
    // The count starts at text[0], so it includes the skipped white space and the sign, as
    // strtod's end pointer does.
    return static_cast<size_t>(stop - text);
}

// Reads base-10 digits into a magnitude; `overflow` set when it exceeds 64
// bits. Returns the digits consumed.
size_t ReadDigits(const char* text, size_t length, uint64_t& magnitude, bool& overflow)
{
    magnitude = 0;
    overflow = false;
    size_t i = 0;
    for (; i < length && IsDigit(text[i]); ++i) {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // This checks whether magnitude*10+d would pass UINT64_MAX, without computing it. For
        // example, 1844674407370955161 with d=6 exceeds (UINT64_MAX-6)/10 = 1844674407370955160
        // and overflows, while d=5 still fits as UINT64_MAX.
        if (magnitude > (UINT64_MAX - d) / 10)
            overflow = true;
        // After an overflow the loop keeps going, so every digit is still counted as consumed, as
        // with strtoull's end pointer.
        if (!overflow)
            magnitude = magnitude * 10 + d;
    }
    return i;
}

// Narrows at most `limit` units of a 16-bit text from `cursor` for the
// number readers (units of 128 and more become '?'), NUL-ended.
size_t NarrowForNumber(const qzstring& text, uint64_t cursor, uint64_t limit, char* out)
{
    // The cursor must not pass Length(), and `out` needs room for limit+1 characters. A '?' is
    // accepted by no reader, so a non-ASCII unit ends the number.
    const uint64_t n = std::min<uint64_t>(text.Length() - cursor, limit);
    for (uint64_t i = 0; i < n; ++i) {
        const char16_t u = text[cursor + i];
        out[i] = u < 128 ? static_cast<char>(u) : '?';
    }
    out[n] = '\0';
    return static_cast<size_t>(n);
}

// 16-bit component reader: each component from at most 35 units at the
// cursor; a conversion that finds nothing consumes nothing, so the rest
// read 0 as well.
template <typename Real>
void ReadComponents16(const qzstring& text, Real* out, int count)
{
    uint64_t cursor = 0;
    char buffer[kRealUnits + 1];
    // The narrowing window starts at the cursor. ReadRealC skips leading white space, so for three
    // components "1 2 3" gives cursor 1, then 3 (after reading " 2"), then 5. In "1,2", the ',' is
    // not white space, so the second read consumes nothing.
    for (int k = 0; k < count; ++k) {
        out[k] = 0;
        // Once the text is used up, the remaining components stay 0.
        if (cursor >= text.Length())
            continue;
        const size_t n = NarrowForNumber(text, cursor, kRealUnits, buffer);
        Real value = 0;
        const size_t consumed = ReadRealC(buffer, n, value);
        out[k] = value;
        cursor += consumed;
    }
}

// Steps of the 8-bit readers before a number: blanks (32 only), then one '+'.
// Returns false when the text ends first.
bool SkipBlanksAndPlus(const char* text, uint64_t length, uint64_t& cursor)
{
    // Only character 32 counts as a blank here; a tab stops the skip. The '+' is stepped over
    // because from_chars accepts only '-'.
    while (cursor < length && text[cursor] == ' ')
        ++cursor;
    if (cursor >= length)
        return false;
    if (text[cursor] == '+')
        ++cursor;
    return true;
}

// The general real format without locale at `p` (an optional '-', digits
// with an optional '.', an optional exponent, inf, infinity, nan). Returns
// the characters consumed, 0 when none.
template <typename Real>
size_t ReadRealGeneral(const char* p, size_t span, Real& value)
{
    value = 0;
    Real parsed = 0;
    // The span bounds the conversion, so reading never passes the text's length or the
    // kMaxNumberChars window.
    const std::from_chars_result r = std::from_chars(p, p + span, parsed, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return 0;
    if (r.ec == std::errc::result_out_of_range) {
        // The '-' that from_chars accepted is stripped, because RealTextOverflows expects the
        // digits to come first.
        const bool negative = (*p == '-');
        const Real magnitude =
            RealTextOverflows(p + (negative ? 1 : 0), r.ptr, false) ? std::numeric_limits<Real>::infinity() : Real(0);
        parsed = negative ? -magnitude : magnitude;
    }
    value = parsed;
    return static_cast<size_t>(r.ptr - p);
}

// One real at an 8-bit cursor (the 8-bit cursor rules).
template <typename Real>
Real ParseRealAt(const qzstring8u& text, uint64_t& cursor)
{
    const uint64_t length = text.Length();
    if (cursor >= length)
        return 0;
    if (!SkipBlanksAndPlus(text.Data(), length, cursor))
        return 0;
    const uint64_t span = std::min(length - cursor, kMaxNumberChars);
    Real value = 0;
    // The span is 0 only when a '+' was the last character.
    const size_t consumed = span == 0 ? 0 : ReadRealGeneral(text.Data() + cursor, span, value);
    // Exactly one character after the number is stepped over, whatever it is. So "1,2,3" reads 1
    // with the cursor moving to 2, then 2 and 3. A failed read also steps one character, so "x5"
    // reads 0 and then 5.
    cursor += consumed + 1;
    return consumed == 0 ? Real(0) : value;
}

// A vector, quaternion or matrix of N components read from 16-bit text
// (ReadComponents16): a matrix takes them into its array in order, the
// others by their component constructor.
template <typename T, typename Real, size_t N>
T FromComponents(const qzstring& text)
{
    Real c[N];
    ReadComponents16(text, c, int(N));
    // The requires-expression picks out types with an `m` member (the matrices), which are filled
    // element by element in text order.
    if constexpr (requires(T t) { t.m; }) {
        T out;
        for (size_t i = 0; i < N; ++i)
            out.m[i] = c[i];
        return out;
    } else {
        // An immediately invoked template lambda expands c[0]..c[N-1] into the constructor's
        // arguments, in text order.
        return [&]<size_t... I>(std::index_sequence<I...>)
        {
            return T(c[I]...);
        }
        (std::make_index_sequence<N>{});
    }
}

// A vector of N reals read one after the other from 8-bit text
// (ParseRealAt).
template <typename T, typename Real, size_t N>
T FromReals(const qzstring8u& text)
{
    uint64_t cursor = 0;
    Real c[N];
    for (size_t i = 0; i < N; ++i)
        c[i] = ParseRealAt<Real>(text, cursor);
    // This is the same expansion as in FromComponents. Components that the text did not supply
    // arrive as 0.
    return [&]<size_t... I>(std::index_sequence<I...>)
    {
        return T(c[I]...);
    }
    (std::make_index_sequence<N>{});
}

// The whole 8-bit text as one real.
template <typename Real>
Real WholeReal(const qzstring8u& text)
{
    // Unlike ParseRealAt, anything after the number is ignored, so "+2.5kg" gives 2.5.
    uint64_t cursor = 0;
    const uint64_t length = text.Length();
    if (!SkipBlanksAndPlus(text.Data(), length, cursor))
        return 0;
    const uint64_t span = std::min(length - cursor, kMaxNumberChars);
    Real value = 0;
    if (span == 0 || ReadRealGeneral(text.Data() + cursor, span, value) == 0)
        return 0;
    return value;
}

}  // namespace

namespace qznumtext {

size_t FormatReal(double value, char* out, size_t size)
{
    if (size < 2)
        return 0;
    // General format with precision 15 matches "%.15g", so 0.1 gives "0.1" and 1e20 gives "1e+20".
    // One byte is held back for the NUL. Text that does not fit gives value_too_large, and out is
    // then left empty.
    const std::to_chars_result r = std::to_chars(out, out + size - 1, value, std::chars_format::general, 15);
    if (r.ec != std::errc()) {
        out[0] = '\0';
        return 0;
    }
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
}

size_t ReadDouble(const char* text, size_t length, double& value)
{
    return ReadRealC(text, length, value);
}

size_t ReadFloat(const char* text, size_t length, float& value)
{
    return ReadRealC(text, length, value);
}

size_t ReadInt64(const char* text, size_t length, int64_t& value)
{
    // Leading white space and the sign are skipped before the digits.
    value = 0;
    size_t i = 0;
    while (i < length && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = (text[i++] == '-');
    uint64_t magnitude = 0;
    bool overflow = false;
    const size_t digits = ReadDigits(text + i, length - i, magnitude, overflow);
    // With no digit, nothing counts as consumed, even when blanks or a sign were skipped.
    if (digits == 0)
        return 0;
    if (negative) {
        const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + 1;
        // The limit is 2^63. "-9223372036854775808" reaches the limit and gives INT64_MIN, which
        // is its exact value, so the saturation and the exact value agree. Below the limit, the
        // negation fits.
        value = (overflow || magnitude >= limit) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        value =
            (overflow || magnitude > static_cast<uint64_t>(INT64_MAX)) ? INT64_MAX : static_cast<int64_t>(magnitude);
    }
    return i + digits;
}

size_t ReadUInt64(const char* text, size_t length, uint64_t& value)
{
    value = 0;
    size_t i = 0;
    while (i < length && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = (text[i++] == '-');
    uint64_t magnitude = 0;
    bool overflow = false;
    const size_t digits = ReadDigits(text + i, length - i, magnitude, overflow);
    if (digits == 0)
        return 0;
    // An overflow saturates to UINT64_MAX even after a '-'. Otherwise "-1" gives UINT64_MAX
    // through the modular negation.
    if (overflow) {
        value = UINT64_MAX;
    } else {
        value = negative ? (~magnitude + 1) : magnitude;  // a '-' negates modulo 2^64, as strtoull does
    }
    return i + digits;
}

}  // namespace qznumtext

// ------------------------------------------------------------ writing

qzstring::qzstring(int64_t value, int32_t min_width) : qzstring()
{
    // Starts from the empty string and appends the digits.
    AppendInt64(value, min_width);
}

qzstring& qzstring::AppendInt64(int64_t value, int32_t min_width)
{
    char digits[24];
    // The negation is done in unsigned arithmetic, so INT64_MIN, whose negation does not fit
    // int64, becomes 9223372036854775808.
    uint64_t magnitude = value < 0 ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
    int n = 0;
    // Digits are collected least significant first and pushed in reverse. The do loop makes zero
    // give "0". Twenty digits is the most a 64-bit value needs, which fits in 24.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int sign = value < 0 ? 1 : 0;
    if (sign)
        Push(u'-');
    // min_width includes the sign, and the zeros go between the sign and the digits. For example,
    // -42 with width 5 gives n=2 and sign=1, so 2 zeros are added, giving "-0042".
    for (int64_t z = static_cast<int64_t>(min_width) - n - sign; z > 0; --z)
        Push(u'0');
    while (n > 0)
        Push(static_cast<char16_t>(digits[--n]));
    return *this;
}

qzstring& qzstring::AppendUInt64(uint64_t value)
{
    char digits[24];
    int n = 0;
    // This is the same digit reversal as AppendInt64, without a sign or padding.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        Push(static_cast<char16_t>(digits[--n]));
    return *this;
}

qzstring8u& qzstring8u::AppendUInt64(uint64_t value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        Push(digits[--n]);
    return *this;
}

qzstring& qzstring::AppendValue(float value)
{
    // The float is widened first, so it prints its exact double value to 15 digits. For example,
    // 0.1f prints as 0.100000001490116.
    return AppendValue(static_cast<double>(value));
}

qzstring& qzstring::AppendValue(double value)
{
    char text[kComponentRoom];
    const size_t n = qznumtext::FormatReal(value, text, sizeof text);
    // FormatReal returns 0 when the text does not fit, so nothing is appended then.
    return Append(n, text);
}

namespace {

template <typename Real>
void AppendComponents(qzstring& out, const Real* values, int count)
{
    // A single space goes between components, with none at the end. This is the white space that
    // the 16-bit component readers need between numbers.
    for (int k = 0; k < count; ++k) {
        if (k != 0)
            out.Push(u' ');
        out.AppendValue(values[k]);
    }
}

}  // namespace

qzstring& qzstring::AppendValue(const qzvector2f& v)
{
    const float c[2] = {v.x, v.y};
    AppendComponents(*this, c, 2);
    return *this;
}
qzstring& qzstring::AppendValue(const qzvector3f& v)
{
    const float c[3] = {v.x, v.y, v.z};
    AppendComponents(*this, c, 3);
    return *this;
}
qzstring& qzstring::AppendValue(const qzvector4f& v)
{
    const float c[4] = {v.x, v.y, v.z, v.w};
    AppendComponents(*this, c, 4);
    return *this;
}
qzstring& qzstring::AppendValue(const qzmatrix3f& v)
{
    // The elements are written in the order of the m array, the same order FromComponents reads
    // them back into a matrix.
    AppendComponents(*this, v.m, 9);
    return *this;
}
qzstring& qzstring::AppendValue(const qzmatrix4f& v)
{
    AppendComponents(*this, v.m, 16);
    return *this;
}
qzstring& qzstring::AppendValue(const qzvector2d& v)
{
    const double c[2] = {v.x, v.y};
    AppendComponents(*this, c, 2);
    return *this;
}
qzstring& qzstring::AppendValue(const qzvector3d& v)
{
    const double c[3] = {v.x, v.y, v.z};
    AppendComponents(*this, c, 3);
    return *this;
}
qzstring& qzstring::AppendValue(const qzvector4d& v)
{
    const double c[4] = {v.x, v.y, v.z, v.w};
    AppendComponents(*this, c, 4);
    return *this;
}
qzstring& qzstring::AppendValue(const qzmatrix3d& v)
{
    AppendComponents(*this, v.m, 9);
    return *this;
}
qzstring& qzstring::AppendValue(const qzmatrix4d& v)
{
    AppendComponents(*this, v.m, 16);
    return *this;
}
qzstring& qzstring::AppendValue(const qzquaterniond& v)
{
    // The quaternion is written w first, then x, y, z.
    const double c[4] = {v.w, v.x, v.y, v.z};
    AppendComponents(*this, c, 4);
    return *this;
}

// ------------------------------------------------------ reading 16-bit

float qzstring::ToFloat() const
{
    if (length_ == 0)
        return 0;
    // Only the first 35 units are looked at, so a longer number is read from its first 35
    // characters only.
    char buffer[kRealUnits + 1];
    const size_t n = NarrowForNumber(*this, 0, kRealUnits, buffer);
    float value = 0;
    // The consumed count is ignored, so text after the number does not matter.
    qznumtext::ReadFloat(buffer, n, value);
    return value;
}

double qzstring::ToDouble() const
{
    if (length_ == 0)
        return 0;
    char buffer[kRealUnits + 1];
    const size_t n = NarrowForNumber(*this, 0, kRealUnits, buffer);
    double value = 0;
    qznumtext::ReadDouble(buffer, n, value);
    return value;
}

int64_t qzstring::ToInt64() const
{
    // An empty string narrows to an empty buffer, and ReadInt64 gives 0 for it.
    char buffer[kIntegerUnits + 1];
    const size_t n = NarrowForNumber(*this, 0, kIntegerUnits, buffer);
    int64_t value = 0;
    qznumtext::ReadInt64(buffer, n, value);
    return value;
}

uint64_t qzstring::ToUInt64() const
{
    char buffer[kIntegerUnits + 1];
    const size_t n = NarrowForNumber(*this, 0, kIntegerUnits, buffer);
    uint64_t value = 0;
    qznumtext::ReadUInt64(buffer, n, value);
    return value;
}

qzvector2f qzstring::ToVector2f() const
{
    return FromComponents<qzvector2f, float, 2>(*this);
}
qzvector3f qzstring::ToVector3f() const
{
    return FromComponents<qzvector3f, float, 3>(*this);
}
qzvector4f qzstring::ToVector4f() const
{
    return FromComponents<qzvector4f, float, 4>(*this);
}
qzmatrix3f qzstring::ToMatrix3f() const
{
    return FromComponents<qzmatrix3f, float, 9>(*this);
}
qzmatrix4f qzstring::ToMatrix4f() const
{
    return FromComponents<qzmatrix4f, float, 16>(*this);
}
qzvector2d qzstring::ToVector2d() const
{
    return FromComponents<qzvector2d, double, 2>(*this);
}
qzvector3d qzstring::ToVector3d() const
{
    return FromComponents<qzvector3d, double, 3>(*this);
}
qzvector4d qzstring::ToVector4d() const
{
    return FromComponents<qzvector4d, double, 4>(*this);
}
qzmatrix3d qzstring::ToMatrix3d() const
{
    return FromComponents<qzmatrix3d, double, 9>(*this);
}
qzmatrix4d qzstring::ToMatrix4d() const
{
    return FromComponents<qzmatrix4d, double, 16>(*this);
}
qzquaterniond qzstring::ToQuaterniond() const
{
    return FromComponents<qzquaterniond, double, 4>(*this);
}

// ------------------------------------------------------- reading 8-bit

int64_t qzstring8u::ParseInt64(uint64_t& cursor) const
{
    if (cursor >= length_)
        return 0;
    if (!SkipBlanksAndPlus(units_, length_, cursor))
        return 0;
    const uint64_t span = std::min(length_ - cursor, kMaxNumberChars);
    const char* p = units_ + cursor;
    size_t i = 0;
    // The '+' was taken by SkipBlanksAndPlus, so only a '-' is left to check here.
    const bool negative = span > 0 && p[0] == '-';
    if (negative)
        i = 1;
    uint64_t magnitude = 0;
    bool overflow = false;
    const size_t digits = ReadDigits(p + i, span - i, magnitude, overflow);
    // With no digit, the cursor steps one character. After a lone '-', that step covers just the
    // '-'.
    if (digits == 0) {
        cursor += 1;
        return 0;
    }
    // The cursor passes every digit and one separator, even when the value is then out of range.
    cursor += i + digits + 1;
    // Unlike the saturating ReadInt64, an out-of-range value gives 0 here.
    if (overflow)
        return 0;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1)
            return 0;
        // This is two's complement negation; since C++20 the conversion to int64 is modular. A
        // magnitude of 2^63 gives INT64_MIN.
        return static_cast<int64_t>(~magnitude + 1);
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
        return 0;
    return static_cast<int64_t>(magnitude);
}

uint64_t qzstring8u::ParseUInt64(uint64_t& cursor) const
{
    if (cursor >= length_)
        return 0;
    if (!SkipBlanksAndPlus(units_, length_, cursor))
        return 0;
    const uint64_t span = std::min(length_ - cursor, kMaxNumberChars);
    uint64_t magnitude = 0;
    bool overflow = false;
    const size_t digits = ReadDigits(units_ + cursor, span, magnitude, overflow);
    if (digits == 0) {
        cursor += 1;
        return 0;
    }
    cursor += digits + 1;
    // An overflow gives 0 here, while the cursor still passes all the digits.
    return overflow ? 0 : magnitude;
}

float qzstring8u::ParseFloat(uint64_t& cursor) const
{
    return ParseRealAt<float>(*this, cursor);
}

float qzstring8u::ToFloat() const
{
    return WholeReal<float>(*this);
}

double qzstring8u::ToDouble() const
{
    return WholeReal<double>(*this);
}

uint32_t qzstring8u::ToUInt32Hex() const
{
    // At most 35 characters are looked at, and reading stops early at a NUL.
    const uint64_t n = std::min<uint64_t>(length_, kRealUnits);
    uint64_t length = 0;
    while (length < n && units_[length] != '\0')
        ++length;  // read as NUL-ended text
    const char* t = units_;
    uint64_t i = 0;
    while (i < length && IsCSpace(t[i]))
        ++i;
    bool negative = false;
    if (i < length && (t[i] == '+' || t[i] == '-'))
        negative = (t[i++] == '-');
    // The prefix is skipped only when a hex digit follows, so "0x" alone reads as the '0', giving
    // 0.
    if (i + 2 < length && t[i] == '0' && (t[i + 1] | 0x20) == 'x' && IsHexDigit(t[i + 2])) {
        i += 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    uint64_t digits = 0;
    // The value is clamped to UINT32_MAX once it passes it, so multiplying by 16 can never
    // overflow 64 bits. For example, "100000000" (2^32) gives UINT32_MAX.
    for (; i < length && IsHexDigit(t[i]); ++i, ++digits) {
        value = value * 16 + static_cast<uint64_t>(HexValue(t[i]));
        if (value > UINT32_MAX)
            overflow = true;
        if (overflow)
            value = UINT32_MAX;
    }
    if (digits == 0)
        return 0;
    if (overflow)
        return UINT32_MAX;
    // A '-' negates modulo 2^32, so "-1" gives 4294967295.
    return negative ? static_cast<uint32_t>(~value + 1) : static_cast<uint32_t>(value);
}

qzvector3f qzstring8u::ToVector3f() const
{
    // Components follow the 8-bit cursor rules, one separator character after each.
    return FromReals<qzvector3f, float, 3>(*this);
}

qzvector3d qzstring8u::ToVector3d() const
{
    return FromReals<qzvector3d, double, 3>(*this);
}

qzvector4d qzstring8u::ToVector4d() const
{
    return FromReals<qzvector4d, double, 4>(*this);
}

// ------------------------------------------------------------ tokenizer

namespace {

// Calls emit(start, end) for each token of text, as Tokenize splits it.
template <typename Emit>
void ForEachToken(const qzstring& text, Emit emit)
{
    // kBetween means outside a token. The other three states are inside a word, quotes or
    // parentheses, and each waits for its own terminator.
    enum class State { kBetween, kWord, kQuotes, kParentheses };
    State state = State::kBetween;
    uint64_t start = 0;
    const uint64_t length = text.Length();
    for (uint64_t i = 0; i < length; ++i) {
        const char16_t u = text[i];
        // Vertical tab and form feed are not blanks here, unlike in IsCSpace.
        const bool blank = (u == u' ' || u == u'\t' || u == u'\n' || u == u'\r');
        switch (state) {
            case State::kBetween:
                if (blank)
                    break;
                if (u == u'"') {
                    state = State::kQuotes;
                    // The start is placed after the delimiter, and the closing delimiter is
                    // excluded from the end, so both delimiters are dropped.
                    start = i + 1;
                } else if (u == u'(') {
                    state = State::kParentheses;
                    start = i + 1;
                } else {
                    state = State::kWord;
                    start = i;
                }
                break;
            case State::kWord:
                // Inside a word, only a blank ends the token, so quotes and parentheses stay part
                // of the word.
                if (blank) {
                    emit(start, i);
                    state = State::kBetween;
                }
                break;
            case State::kQuotes:
                // Blanks do not end a quoted token. "\"\"" emits start equal to end, an empty
                // token.
                if (u == u'"') {
                    emit(start, i);
                    state = State::kBetween;
                }
                break;
            case State::kParentheses:
                if (u == u')') {
                    emit(start, i);
                    state = State::kBetween;
                }
                break;
        }
    }
    // A word, quote or parenthesis still open at the end runs to the end, so "(a b" gives "a b".
    if (state != State::kBetween)
        emit(start, length);
}

}  // namespace

qzstringlist Tokenize(const qzstring& text)
{
    qzstringlist tokens;
    ForEachToken(text, [&](uint64_t start, uint64_t end) {
        qzstring8u token;
        // Storage is reserved only when the token is longer than the string's inline room.
        if (end - start > qzstring8u::kInlineRoom)
            token.Reserve(end - start);
        for (uint64_t k = start; k < end; ++k) {
            const char16_t u = text[k];
            // Units below 256 are kept as one byte each. This limit differs from the 128 that
            // NarrowForNumber uses.
            token.Push(u < 256 ? static_cast<char>(u) : '?');
        }
        tokens.Push(std::move(token));
    });
    return tokens;
}

vecn<qzstring> TokenizeUnits(const qzstring& text)
{
    vecn<qzstring> tokens;
    // Each token is built from its own span of 16-bit units, with no narrowing.
    ForEachToken(text, [&](uint64_t start, uint64_t end) { tokens.Push(qzstring(end - start, text.Data() + start)); });
    return tokens;
}
