/*
 * Implements the three string types on the shared unit storage. Widening (byte value to unit) and
 * narrowing (units of 256 and more to '?') connect the 8-bit and 16-bit forms. The literal
 * searches share one template that compares unit values with a literal's unsigned bytes. Text from
 * C pointers is measured up to its first NUL within the given bound before anything is reserved.
 * Appends whose source may lie inside the destination copy it first, because growing the
 * destination can move or free the storage being read.
 */
#include "base/qzstring.h"

#include <algorithm>

namespace {

// Every qzstring constructor adds one, the text constructors through the default one, and the
// destructor takes one. Assignments leave it alone. Relaxed order, so it counts but orders
// nothing.
std::atomic<int64_t> g_live_strings{0};

// Narrowing rule of the engine: units below 256 keep their low byte.
inline char Narrow(char16_t unit)
{
    // For example, unit 0xE9 narrows to byte 0xE9, while unit 0x20AC becomes '?'.
    return unit < 256 ? static_cast<char>(unit) : '?';
}

inline char16_t Widen(char byte)
{
    // The byte goes through unsigned char, so byte 0xE9 widens to 0x00E9 and not to a
    // sign-extended 0xFFE9.
    return static_cast<char16_t>(static_cast<unsigned char>(byte));
}

inline uint64_t MeasureBytes(uint64_t length, const char* text)
{
    uint64_t n = 0;
    // Stops at the bound or at the first NUL, so the text must hold a NUL or at least `length`
    // bytes.
    while (n < length && text[n] != '\0')
        ++n;
    return n;
}

inline uint64_t MeasureUnits(uint64_t count, const char16_t* units)
{
    uint64_t n = 0;
    while (n < count && units[n] != 0)
        ++n;
    return n;
}

// Literal views end at their first NUL, like the C text they stand for.
inline std::string_view CutAtNul(std::string_view literal)
{
    const size_t nul = literal.find('\0');
    return nul == std::string_view::npos ? literal : literal.substr(0, nul);
}

// First position >= start of `needle` in `hay` by unit value, -1 when none
// (and for an empty needle or one longer than the rest).
template <typename Unit, typename Equal>
int64_t SearchUnits(const Unit* hay, uint64_t hay_length, std::string_view needle, uint64_t start, Equal equal)
{
    const uint64_t n = needle.size();
    if (n == 0 || n > hay_length)
        return -1;
    // Example: hay "abc", needle "bc", start 0. Position 0 fails at k 0 and position 1 matches,
    // giving 1. A start beyond hay_length - n skips the loop and gives -1.
    for (uint64_t pos = start; pos + n <= hay_length; ++pos) {
        uint64_t k = 0;
        while (k < n && equal(hay[pos + k], static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == n)
            return static_cast<int64_t>(pos);
    }
    return -1;
}

struct ExactUnit {
    template <typename Unit>
    bool operator()(Unit a, unsigned char b) const
    {
        if constexpr (sizeof(Unit) == 1) {
            // Bytes are compared as unsigned, so a char holding 0xE9 equals the literal byte 0xE9.
            return static_cast<unsigned char>(a) == b;
        } else {
            return static_cast<uint32_t>(a) == b;
        }
    }
};

inline uint32_t FoldAscii(uint32_t u)
{
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

}  // namespace

// ---------------------------------------------------------------- qzstring

std::atomic<int64_t>& qzstring::GetLiveCounter()
{
    return g_live_strings;
}

qzstring::qzstring()
{
    g_live_strings.fetch_add(1, std::memory_order_relaxed);
}

qzstring::qzstring(const qzstring& other) : qzstring_units(other)
{
    g_live_strings.fetch_add(1, std::memory_order_relaxed);
}

qzstring::qzstring(qzstring&& other) noexcept : qzstring_units(std::move(other))
{
    // A moved-to string is a new live object and counts one. The moved-from string stays counted
    // until its own destructor runs.
    g_live_strings.fetch_add(1, std::memory_order_relaxed);
}

qzstring::~qzstring()
{
    g_live_strings.fetch_sub(1, std::memory_order_relaxed);
}

qzstring& qzstring::operator=(const qzstring& other)
{
    qzstring_units::operator=(other);
    return *this;
}

qzstring& qzstring::operator=(qzstring&& other) noexcept
{
    qzstring_units::operator=(std::move(other));
    return *this;
}

// The text constructors reserve the measured length (up to the first NUL),
// not the given one: a caller that passes a generous bound with short text
// must not cause an allocation of that bound.
qzstring::qzstring(uint64_t length, const char* text) : qzstring()
{
    if (text == nullptr)
        return;
    const uint64_t n = MeasureBytes(length, text);
    if (n > kInlineRoom)
        ClearAndReserve(n);
    // Units are written straight into storage, since the reserve above already made room for n.
    // length_ is set only once they are all in place.
    for (uint64_t i = 0; i < n; ++i)
        units_[i] = Widen(text[i]);
    length_ = n;
}

qzstring::qzstring(uint64_t count, const char16_t* units) : qzstring()
{
    if (units == nullptr)
        return;
    const uint64_t n = MeasureUnits(count, units);
    if (n > kInlineRoom)
        ClearAndReserve(n);
    CopyUnits(units, n);
}

// With strlen as the bound, the measurement ends exactly at the terminator.
qzstring::qzstring(const char* text) : qzstring(text == nullptr ? 0 : std::strlen(text), text) {}

qzstring::qzstring(const char16_t* units)
    : qzstring(units == nullptr ? 0 : std::char_traits<char16_t>::length(units), units)
{}

// The 8-bit string stores no terminator, so its length is the bound. A NUL byte inside it still
// ends the copy there.
qzstring::qzstring(const qzstring8u& text) : qzstring(text.Length(), text.Data()) {}

void qzstring::Assign(uint64_t length, const char* text)
{
    // The length is reset before reserving, so Reserve copies no old text and Append starts at
    // index 0. The old capacity stays, so assigning shorter text never shrinks the storage.
    length_ = 0;
    if (text == nullptr)
        return;
    const uint64_t n = MeasureBytes(length, text);
    if (n > Capacity())
        Reserve(n);
    Append(n, text);
}

qzstring& qzstring::Push(char16_t unit)
{
    PushUnit(unit);
    return *this;
}

qzstring& qzstring::Append(uint64_t length, const char* text)
{
    if (text == nullptr)
        return *this;
    // Widens one unit at a time. Each time the string is full it grows by capacity*3/2 + 32: from
    // the 48-unit room to 104, then 188.
    for (uint64_t i = 0; i < length && text[i] != '\0'; ++i)
        PushUnit(Widen(text[i]));
    return *this;
}

qzstring& qzstring::Append(std::string_view literal)
{
    return Append(literal.size(), literal.data());
}

qzstring& qzstring::Append(const qzstring& other)
{
    if (other.length_ == 0)
        return *this;
    // Self-append copies first, because growing this string would move or free the units being
    // read.
    if (&other == this) {
        const qzstring copy(other);
        AppendUnits(copy.units_, copy.length_);
    } else {
        AppendUnits(other.units_, other.length_);
    }
    return *this;
}

qzstring& qzstring::AppendUnits(const char16_t* units, uint64_t count)
{
    if (units == nullptr || count == 0)
        return *this;
    // The check uses the whole current storage (inline room or heap block), not just the length.
    // It catches any pointer into it, such as Data() + 3.
    if (units >= units_ && units < units_ + Capacity()) {
        const qzstring copy(count, units);  // the source lives in this string
        qzstring_units::AppendUnits(copy.units_, copy.length_);
        return *this;
    }
    qzstring_units::AppendUnits(units, count);
    return *this;
}

bool qzstring::EqualsLiteral(std::string_view literal) const
{
    // Lengths are compared first, and every literal byte counts, unlike in Append. So a literal
    // with an embedded NUL matches only text holding that 0 unit.
    if (literal.size() != length_)
        return false;
    for (uint64_t i = 0; i < length_; ++i) {
        if (units_[i] != static_cast<unsigned char>(literal[i]))
            return false;
    }
    return true;
}

int64_t qzstring::Find(std::string_view literal) const
{
    return SearchUnits(units_, length_, literal, 0, ExactUnit());
}

void qzstring::ReplaceAll(const qzstring& find, const qzstring& replacement)
{
    if (find.length_ == 0)
        return;
    // Copies first: `find` or `replacement` may be this string.
    const qzstring needle(find);
    const qzstring with(replacement);
    uint64_t position = 0;
    // Example: text "aaa", find "a", replacement "bb". Match 0 gives "bbaa" and position 2, match
    // 2 gives "bbbba" and position 4, and match 4 gives "bbbbbb" and position 6, which ends the
    // loop. Moving past the inserted text stops a replacement that contains `find` from matching
    // again.
    while (position + needle.length_ <= length_) {
        int64_t match = -1;
        for (uint64_t p = position; p + needle.length_ <= length_; ++p) {
            if (std::equal(needle.units_, needle.units_ + needle.length_, units_ + p)) {
                match = static_cast<int64_t>(p);
                break;
            }
        }
        if (match < 0)
            return;
        const uint64_t at = static_cast<uint64_t>(match);
        // The tail is copied out before length_ is cut, because appending the replacement
        // overwrites the units behind the match.
        const qzstring tail = Mid(at + needle.length_);
        length_ = at;
        Append(with);
        Append(tail);
        position = at + with.length_;
    }
}

qzstring qzstring::Right(uint64_t n) const
{
    const uint64_t take = std::min(n, length_);
    if (take == 0)
        return qzstring();
    return qzstring(take, units_ + (length_ - take));
}

qzstring qzstring::Mid(uint64_t position) const
{
    if (position >= length_)
        return qzstring();
    return qzstring(length_ - position, units_ + position);
}

void qzstring::ToLower()
{
    for (uint64_t i = 0; i < length_; ++i) {
        if (units_[i] >= u'A' && units_[i] <= u'Z')
            units_[i] = static_cast<char16_t>(units_[i] + 32);
    }
}

std::optional<qzstring8u> qzstring::TryToString8u() const
{
    for (uint64_t i = 0; i < length_; ++i) {
        // Every unit is checked before copying, so the narrowing constructor never has to turn a
        // unit into '?'.
        if (units_[i] >= 256)
            return std::nullopt;
    }
    return qzstring8u(*this);
}

int qzstring::ToUtf8(vecn<uint8_t>& out) const
{
    for (uint64_t i = 0; i < length_; ++i) {
        uint32_t cp = units_[i];
        // Example: 0xD83D 0xDE00 gives 0x3D * 1024 + 0x200 + 0x10000 = 0x1F600, which is written
        // below as the four bytes F0 9F 98 80.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Bytes already pushed for earlier units stay in `out` when this returns 1.
            if (i + 1 == length_)
                return 1;
            const uint32_t low = units_[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = (cp - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
                ++i;
            }
        }
        if (cp <= 0x7F) {
            out.Push(static_cast<uint8_t>(cp));
        } else if (cp <= 0x7FF) {
            out.Push(static_cast<uint8_t>(0xC0 | (cp >> 6)));
            out.Push(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp <= 0xFFFF) {
            out.Push(static_cast<uint8_t>(0xE0 | (cp >> 12)));
            out.Push(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            out.Push(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            out.Push(static_cast<uint8_t>(0xF0 | (cp >> 18)));
            out.Push(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
            out.Push(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            out.Push(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
    }
    return 0;
}

bool qzstring::operator==(const qzstring8u& other) const
{
    if (length_ != other.Length())
        return false;
    const char* bytes = other.Data();
    for (uint64_t i = 0; i < length_; ++i) {
        // Widening each byte makes this an exact unit-by-unit comparison. NUL bytes count like any
        // other byte.
        if (units_[i] != Widen(bytes[i]))
            return false;
    }
    return true;
}

qzstring operator+(std::string_view literal, const qzstring& text)
{
    // Only the literal is cut at its first NUL. `text` is appended whole, 0 units included, and
    // the total below uses the cut head, so the one reservation matches what the two appends
    // write.
    const std::string_view head = CutAtNul(literal);
    qzstring result;
    const uint64_t total = head.size() + text.Length();
    if (total > qzstring::kInlineRoom)
        result.Reserve(total);
    result.Append(head);
    result.Append(text);
    return result;
}

qzstring operator+(const qzstring& first, const qzstring& second)
{
    qzstring result;
    const uint64_t total = first.Length() + second.Length();
    if (total > qzstring::kInlineRoom)
        result.Reserve(total);
    result.Append(first);
    result.Append(second);
    return result;
}

// -------------------------------------------------------------- qzstring8u

qzstring8u::qzstring8u(uint64_t length, const char* text)
{
    if (text == nullptr)
        return;
    const uint64_t n = MeasureBytes(length, text);
    if (n > kInlineRoom)
        ClearAndReserve(n);
    CopyUnits(text, n);
}

qzstring8u::qzstring8u(const char* text) : qzstring8u(text == nullptr ? 0 : std::strlen(text), text) {}

qzstring8u::qzstring8u(std::string_view literal) : qzstring8u(literal.size(), literal.data()) {}

qzstring8u::qzstring8u(const qzstring& text)
{
    const uint64_t n = text.Length();
    if (n > kInlineRoom)
        ClearAndReserve(n);
    const char16_t* units = text.Data();
    // Every unit is narrowed and 0 units are kept, so the length is text.Length() and is not
    // measured.
    for (uint64_t i = 0; i < n; ++i)
        units_[i] = Narrow(units[i]);
    length_ = n;
}

void qzstring8u::Assign(uint64_t length, const char* text)
{
    // The old storage is kept, and Append grows from it one byte at a time when the new text is
    // longer.
    length_ = 0;
    Append(length, text);
}

qzstring8u& qzstring8u::Push(char byte)
{
    PushUnit(byte);
    return *this;
}

qzstring8u& qzstring8u::Append(uint64_t length, const char* text)
{
    if (text == nullptr)
        return *this;
    for (uint64_t i = 0; i < length && text[i] != '\0'; ++i)
        PushUnit(text[i]);
    return *this;
}

qzstring8u& qzstring8u::Append(std::string_view literal)
{
    return Append(literal.size(), literal.data());
}

qzstring8u& qzstring8u::Append(const qzstring8u& other)
{
    if (other.length_ == 0)
        return *this;
    if (&other == this) {
        const qzstring8u copy(other);
        AppendUnits(copy.units_, copy.length_);
    } else {
        AppendUnits(other.units_, other.length_);
    }
    return *this;
}

int64_t qzstring8u::Find(std::string_view literal) const
{
    return SearchUnits(units_, length_, literal, 0, ExactUnit());
}

qzstring8u qzstring8u::Left(uint64_t n) const
{
    return qzstring8u(std::min(n, length_), units_);
}

qzstring8u qzstring8u::Right(uint64_t n) const
{
    const uint64_t take = std::min(n, length_);
    if (take == 0)
        return qzstring8u();
    return qzstring8u(take, units_ + (length_ - take));
}

qzstring8u qzstring8u::Mid(uint64_t position) const
{
    if (position >= length_)
        return qzstring8u();
    return qzstring8u(length_ - position, units_ + position);
}

void qzstring8u::ToLower()
{
    for (uint64_t i = 0; i < length_; ++i) {
        if (units_[i] >= 'A' && units_[i] <= 'Z')
            units_[i] = static_cast<char>(units_[i] + 32);
    }
}

qzstring8u operator+(const qzhashedname& first, const qzhashedname& second)
{
    // Each view is cut at its first NUL, and both go into one reservation. Example: "list_" and
    // "mesh" give "list_mesh", 9 bytes, which fits inline.
    const std::string_view a = CutAtNul(first.View());
    const std::string_view b = CutAtNul(second.View());
    qzstring8u result;
    const uint64_t total = a.size() + b.size();
    if (total > qzstring8u::kInlineRoom)
        result.Reserve(total);
    result.Append(a);
    result.Append(b);
    return result;
}

// ------------------------------------------------------------------ qzpath

qzpath::qzpath(const qzstring8u& text)
{
    const char* bytes = text.Data();
    // Goes byte by byte through PushUnit with no exact reservation, so a long text grows in steps.
    // NUL bytes are kept.
    for (uint64_t i = 0; i < text.Length(); ++i)
        PushUnit(Widen(bytes[i]));
}

qzpath::qzpath(const qzstring& text)
{
    if (text.Length() > kInlineRoom)
        ClearAndReserve(text.Length());
    CopyUnits(text.Data(), text.Length());
}

qzpath::qzpath(const char* text)
{
    if (text == nullptr)
        return;
    // Unlike the qzstring pointer constructor, this takes no bound: the text is read to its
    // terminator.
    const uint64_t n = std::strlen(text);
    if (n > kInlineRoom)
        ClearAndReserve(n);
    for (uint64_t i = 0; i < n; ++i)
        units_[i] = Widen(text[i]);
    length_ = n;
}

qzpath::qzpath(const char16_t* units) : qzpath(units == nullptr ? std::u16string_view() : std::u16string_view(units)) {}

qzpath::qzpath(std::u16string_view units)
{
    if (units.size() > kInlineRoom)
        ClearAndReserve(units.size());
    CopyUnits(units.data(), units.size());
}

qzpath::qzpath(const qzpath& source, uint64_t start, uint64_t count)
{
    // A start at or past the end gives an empty path. Otherwise the count is clipped to
    // source.length_ - start.
    if (start >= source.length_)
        return;
    const uint64_t n = std::min(count, source.length_ - start);
    if (n > kInlineRoom)
        Reserve(n);
    for (uint64_t i = 0; i < n; ++i)
        PushUnit(source.units_[start + i]);
}

void qzpath::Resize(uint64_t n)
{
    if (n <= length_) {
        length_ = n;
        return;
    }
    if (Capacity() < n)
        Reserve(n);
    // New units are zero-filled: growing "ab" to 4 gives 'a', 'b', 0, 0.
    std::fill(units_ + length_, units_ + n, char16_t(0));
    length_ = n;
}

qzpath& qzpath::Push(char16_t unit)
{
    PushUnit(unit);
    return *this;
}

qzpath& qzpath::Append(const qzstring& text)
{
    for (char16_t u : text)
        PushUnit(u);
    return *this;
}

qzpath& qzpath::Append(const qzpath& text)
{
    // The copy is a separate object, so the recursive call takes the plain loop once. Iterating
    // this string directly while PushUnit grows it could read freed storage.
    if (&text == this) {
        const qzpath copy(text);
        return Append(copy);
    }
    for (char16_t u : text)
        PushUnit(u);
    return *this;
}

qzpath& qzpath::Append(uint64_t length, const char* text)
{
    if (text == nullptr)
        return *this;
    for (uint64_t i = 0; i < length && text[i] != '\0'; ++i)
        PushUnit(Widen(text[i]));
    return *this;
}

qzpath& qzpath::Append(std::string_view literal)
{
    for (char c : CutAtNul(literal))
        PushUnit(Widen(c));
    return *this;
}

qzpath qzpath::operator+(const qzstring& text) const
{
    qzpath result(*this);
    result.Append(text);
    return result;
}

qzpath qzpath::operator+(const qzstring8u& text) const
{
    qzpath result(*this);
    const char* bytes = text.Data();
    for (uint64_t i = 0; i < text.Length(); ++i)
        result.PushUnit(Widen(bytes[i]));
    return result;
}

qzpath qzpath::operator+(const qzpath& text) const
{
    qzpath result(*this);
    result.Append(text);
    return result;
}

qzpath qzpath::operator+(std::string_view literal) const
{
    qzpath result(*this);
    result.Append(literal);
    return result;
}

qzstring qzpath::ToString() const
{
    qzstring result;
    if (length_ > qzstring::kInlineRoom)
        result.Reserve(length_);
    result.AppendUnits(units_, length_);
    return result;
}

qzstring8u qzpath::ToString8u() const
{
    qzstring8u result;
    if (length_ > qzstring8u::kInlineRoom)
        result.Reserve(length_);
    for (uint64_t i = 0; i < length_; ++i)
        result.Push(Narrow(units_[i]));
    return result;
}

int64_t qzpath::Find(std::string_view literal, uint64_t start) const
{
    return SearchUnits(units_, length_, literal, start, ExactUnit());
}

int64_t qzpath::FindNoCase(std::string_view literal) const
{
    // FoldAscii folds both sides, so only 'A'-'Z' match their lower-case forms. A unit such as
    // 0x00C9 is compared as it is.
    return SearchUnits(units_, length_, literal, 0,
                       [](char16_t a, unsigned char b) { return FoldAscii(a) == FoldAscii(b); });
}

int64_t qzpath::FindNoCase(const qzstring& text) const
{
    const uint64_t n = text.Length();
    // Same rule as SearchUnits, but the needle is 16-bit text, so needle units above 255 can match
    // as well.
    if (n == 0 || n > length_)
        return -1;
    for (uint64_t pos = 0; pos + n <= length_; ++pos) {
        uint64_t k = 0;
        while (k < n && FoldAscii(units_[pos + k]) == FoldAscii(text[k]))
            ++k;
        if (k == n)
            return static_cast<int64_t>(pos);
    }
    return -1;
}

qzpath qzpath::Right(uint64_t n) const
{
    const uint64_t take = std::min(n, length_);
    // take is never more than the length, so the start cannot underflow. An n of 0 puts the start
    // at the length, which the range constructor turns into an empty path.
    return qzpath(*this, length_ - take, take);
}

qzpath qzpath::Mid(uint64_t first, uint64_t last) const
{
    if (first >= length_ || last < first)
        return qzpath();
    const uint64_t span = last - first;  // +1 below cannot wrap: clipped first
    // Example with length 10: Mid(3, 5) has span 2 and count 3, giving units 3..5. Mid(3, 100) has
    // span 97, which passes count 10, and the range constructor clips that to 7, giving units
    // 3..9.
    return qzpath(*this, first, span >= length_ ? length_ : span + 1);
}
