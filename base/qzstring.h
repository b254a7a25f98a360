#pragma once
// The engine's strings. qzstring (16-bit text), qzpath (16-bit file and
// folder names) and qzstring8u (8-bit names, keys, tokens) share one shape:
// {units pointer, 64-bit length, inline room | 64-bit heap capacity}. Short
// texts stay inside the object; longer ones move to a heap block owned by
// the string alone. No terminating zero is stored; any unit value, 0
// included, may be held.
//
// Because an inline string points into itself, strings are never copied as
// raw bytes: arrays of strings move them element by element (vecn does so
// for every type that is not trivially copyable).
//
// Widths: 8-bit text is unsigned bytes 0-255; widening copies the byte
// value; narrowing keeps units below 256 and turns every other unit into
// '?'. Case folding is ASCII only ('A'-'Z'); comparisons and searches go by
// code unit. Searches return -1 when not found, for an empty needle and for
// a needle longer than the text.
//
// Growth: a single append to a full string reserves capacity*3/2 + step
// (step 32 units for the 16-bit strings, 64 bytes for qzstring8u); bulk
// appends reserve once; copies allocate exactly. A string belongs to one
// thread at a time.
//
// Parameters named `literal` take any std::string_view: a string literal, a
// qzhashedname or a view of 8-bit text. Appends and concatenations take its
// bytes up to the first NUL or its length, whichever comes first; searches
// and comparisons take all of its bytes.
//
// The number text members (ToFloat, AppendValue, ParseInt64, ...) are
// defined in numtext.cpp, the path operations of qzpath in qzpath_ops.cpp.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/qzhash.h"
#include "base/qzmath.h"
#include "base/vecn.h"

// Integer types accepted by the number constructors (not bool, not the
// character types, which are text).
template <typename I>
concept qzinteger = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
                    !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, wchar_t>;

// Storage and growth shared by the three string types. Not used on its own.
template <typename Unit, uint64_t N, uint64_t Step>
class qzstring_units {
 public:
    using unit_type = Unit;
    static constexpr uint64_t kInlineRoom = N;
    static constexpr uint64_t kGrowStep = Step;

    uint64_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    bool IsInline() const { return units_ == room_; }
    uint64_t Capacity() const { return IsInline() ? N : capacity_; }
    Unit* Data() { return units_; }
    const Unit* Data() const { return units_; }
    Unit& operator[](uint64_t i) { return units_[i]; }
    const Unit& operator[](uint64_t i) const { return units_[i]; }
    Unit* begin() { return units_; }
    Unit* end() { return units_ + length_; }
    const Unit* begin() const { return units_; }
    const Unit* end() const { return units_ + length_; }
    std::basic_string_view<Unit> View() const { return std::basic_string_view<Unit>(units_, length_); }
    // Whether the text ends in the literal's characters, each unit equal to
    // the byte (0-255) at its place.
    bool EndsWith(std::string_view literal) const
    {
        const uint64_t n = literal.size();
        if (length_ < n)
            return false;
        for (uint64_t i = 0; i < n; ++i) {
            if (static_cast<std::make_unsigned_t<Unit>>(units_[length_ - n + i]) !=
                static_cast<unsigned char>(literal[i]))
                return false;
        }
        return true;
    }

    // Nothing when n <= the inline room; otherwise the storage becomes exactly
    // n units (never fewer than the length), moving an inline text to a heap
    // block or resizing the heap block.
    void Reserve(uint64_t n)
    {
        if (n <= N)
            return;
        if (n < length_)
            n = length_;
        if (IsInline()) {
            Unit* block = static_cast<Unit*>(qzvecn_detail::Allocate(n, sizeof(Unit)));
            std::memcpy(block, room_, sizeof(room_));
            units_ = block;
        } else {
            if (n == capacity_)
                return;
            units_ = static_cast<Unit*>(qzvecn_detail::Reallocate(units_, n, sizeof(Unit)));
        }
        capacity_ = n;
    }

    // Drops the text and any heap block; returns to the empty inline state
    // and, when n exceeds the inline room, takes a fresh heap block of exactly n.
    void ClearAndReserve(uint64_t n)
    {
        FreeBlock();
        if (n > N) {
            units_ = static_cast<Unit*>(qzvecn_detail::Allocate(n, sizeof(Unit)));
            capacity_ = n;
        }
    }

    // Drops the last n units (all of them when n >= length); keeps the storage.
    void RemoveEnd(uint64_t n) { length_ = n >= length_ ? 0 : length_ - n; }

 protected:
    qzstring_units() : units_(room_), length_(0), room_{} {}

    qzstring_units(const qzstring_units& other) : units_(room_), length_(0), room_{}
    {
        if (other.length_ > N)
            ClearAndReserve(other.length_);
        CopyUnits(other.units_, other.length_);
    }

    qzstring_units(qzstring_units&& other) noexcept : units_(room_), length_(0), room_{}
    {
        if (other.IsInline()) {
            std::memcpy(room_, other.room_, other.length_ * sizeof(Unit));
        } else {
            units_ = other.units_;
            capacity_ = other.capacity_;
            other.units_ = other.room_;
            std::memset(other.room_, 0, sizeof(other.room_));
        }
        length_ = other.length_;
        other.length_ = 0;
    }

    ~qzstring_units() { FreeBlock(); }

    qzstring_units& operator=(const qzstring_units& other)
    {
        if (this == &other)
            return *this;
        if (length_ != other.length_ && Capacity() < other.length_)
            Reserve(other.length_);
        CopyUnits(other.units_, other.length_);
        return *this;
    }

    // Destination D, source S: both inline, or D on the heap and S inline: S's
    // units are copied into D and S emptied. D inline and S on the heap: D
    // takes S's block and S returns to its room. Both on the heap: the two
    // exchange blocks, so S afterwards holds D's former text.
    qzstring_units& operator=(qzstring_units&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (other.IsInline()) {
            std::memcpy(units_, other.room_, other.length_ * sizeof(Unit));
            length_ = other.length_;
            other.length_ = 0;
        } else if (IsInline()) {
            units_ = other.units_;
            capacity_ = other.capacity_;
            length_ = other.length_;
            other.units_ = other.room_;
            std::memset(other.room_, 0, sizeof(other.room_));
            other.length_ = 0;
        } else {
            Unit* u = units_;
            const uint64_t l = length_;
            const uint64_t c = capacity_;
            units_ = other.units_;
            length_ = other.length_;
            capacity_ = other.capacity_;
            other.units_ = u;
            other.length_ = l;
            other.capacity_ = c;
        }
        return *this;
    }

    // Single append: a full string reserves capacity*3/2 + step first.
    void PushUnit(Unit u)
    {
        if (length_ == Capacity())
            Reserve(Capacity() * 3 / 2 + Step);
        units_[length_++] = u;
    }

    // Bulk append of n units (not from this string): one reservation of
    // max(capacity*3/2 + step, length + n) when they do not fit.
    void AppendUnits(const Unit* u, uint64_t n)
    {
        if (n == 0)
            return;
        const uint64_t needed = length_ + n;
        if (needed > Capacity()) {
            const uint64_t grown = Capacity() * 3 / 2 + Step;
            Reserve(grown > needed ? grown : needed);
        }
        std::memcpy(units_ + length_, u, n * sizeof(Unit));
        length_ = needed;
    }

    // Replaces the text by n units (capacity already sufficient or reserved).
    void CopyUnits(const Unit* u, uint64_t n)
    {
        if (Capacity() < n)
            Reserve(n);
        if (n != 0)
            std::memmove(units_, u, n * sizeof(Unit));
        length_ = n;
    }

    void SetLength(uint64_t n) { length_ = n; }

    void FreeBlock()
    {
        if (!IsInline())
            std::free(units_);
        units_ = room_;
        length_ = 0;
        std::memset(room_, 0, sizeof(room_));
    }

    Unit* units_;
    uint64_t length_;
    union {
        Unit room_[N];
        uint64_t capacity_;
    };
};

class qzstring8u;
class qzstringlist;

// 16-bit text string: messages, file contents read as text, property values
// (property kind "string8"). Inline room 48 units, growth step 32. Every
// construction and destruction moves a process-wide count of live strings.
class qzstring : public qzstring_units<char16_t, 48, 32> {
 public:
    qzstring();
    qzstring(const qzstring& other);
    qzstring(qzstring&& other) noexcept;
    ~qzstring();
    qzstring& operator=(const qzstring& other);
    qzstring& operator=(qzstring&& other) noexcept;

    // Bytes widened until a NUL byte or `length` bytes; null text: empty.
    // Storage is reserved for the units taken, never for an unused bound.
    qzstring(uint64_t length, const char* text);
    // Units until a 0 unit or `count` units; null pointer: empty.
    qzstring(uint64_t count, const char16_t* units);
    // NUL-terminated 8-bit text, widened; null pointer: empty.
    explicit qzstring(const char* text);
    // NUL-terminated 16-bit text; null pointer: empty.
    explicit qzstring(const char16_t* units);
    // The 8-bit string's bytes, widened, up to its first NUL byte.
    explicit qzstring(const qzstring8u& text);
    // Decimal text of a signed value: '-' for a negative value, then zeros up
    // to `min_width` characters in all (no zeros for a negative width), then
    // the digits.
    qzstring(int64_t value, int32_t min_width);
    // Decimal text of an integer (signed types with a '-' when negative).
    template <qzinteger I>
    explicit qzstring(I value) : qzstring()
    {
        if constexpr (std::is_signed_v<I>) {
            AppendInt64(static_cast<int64_t>(value), -1);
        } else {
            AppendUInt64(static_cast<uint64_t>(value));
        }
    }

    // The process-wide count of live qzstring objects.
    static std::atomic<int64_t>& GetLiveCounter();

    // Empties the string, then widens bytes until a NUL or `length` bytes;
    // null text leaves it empty.
    void Assign(uint64_t length, const char* text);

    qzstring& Push(char16_t unit);
    // Bytes widened one at a time until a NUL byte or `length` bytes.
    qzstring& Append(uint64_t length, const char* text);
    qzstring& Append(std::string_view literal);
    // Reserves once when the text does not fit; `other` may be this string.
    qzstring& Append(const qzstring& other);
    qzstring& AppendUnits(const char16_t* units, uint64_t count);

    // Decimal text of integers (as the number constructors).
    qzstring& AppendInt64(int64_t value, int32_t min_width = -1);
    qzstring& AppendUInt64(uint64_t value);
    // "%.15g" of the value (a float32 widened first); nothing when the text
    // would not fit 31 characters.
    qzstring& AppendValue(float value);
    qzstring& AppendValue(double value);
    // Components in storage order, each as above, joined by one blank.
    qzstring& AppendValue(const qzvector2f& v);
    qzstring& AppendValue(const qzvector3f& v);
    qzstring& AppendValue(const qzvector4f& v);
    qzstring& AppendValue(const qzmatrix3f& v);
    qzstring& AppendValue(const qzmatrix4f& v);
    qzstring& AppendValue(const qzvector2d& v);
    qzstring& AppendValue(const qzvector3d& v);
    qzstring& AppendValue(const qzvector4d& v);
    qzstring& AppendValue(const qzmatrix3d& v);
    qzstring& AppendValue(const qzmatrix4d& v);
    qzstring& AppendValue(const qzquaterniond& v);

    // Number readers, independent of the process locale. The real readers
    // take the first 35 units, the integer readers the first 64; units of 128
    // and more read as '?'. Leading white space and a sign are accepted;
    // nothing readable gives 0; integers saturate at their type's limits.
    float ToFloat() const;
    double ToDouble() const;
    int64_t ToInt64() const;
    uint64_t ToUInt64() const;
    // Components read one after another from a cursor; each from at most 35
    // units; components must be separated by white space (a comma stops the
    // reading); missing components are 0 (matrices and quaternions do not keep
    // their identity).
    qzvector2f ToVector2f() const;
    qzvector3f ToVector3f() const;
    qzvector4f ToVector4f() const;
    qzmatrix3f ToMatrix3f() const;
    qzmatrix4f ToMatrix4f() const;
    qzvector2d ToVector2d() const;
    qzvector3d ToVector3d() const;
    qzvector4d ToVector4d() const;
    qzmatrix3d ToMatrix3d() const;
    qzmatrix4d ToMatrix4d() const;
    qzquaterniond ToQuaterniond() const;

    // Exactly the literal's length and the same characters.
    bool EqualsLiteral(std::string_view literal) const;
    int64_t Find(std::string_view literal) const;
    // Every occurrence of `find` replaced; replaced text is not searched
    // again; an empty `find` changes nothing.
    void ReplaceAll(const qzstring& find, const qzstring& replacement);

    // Last min(n, length) units. Stops early at a 0 unit.
    qzstring Right(uint64_t n) const;
    // Units from `position` to the end; empty when position >= length. Stops
    // early at a 0 unit.
    qzstring Mid(uint64_t position) const;

    // Lower-cases 'A'-'Z' in place.
    void ToLower();

    // The 8-bit copy, absent when any unit is 256 or more.
    std::optional<qzstring8u> TryToString8u() const;

    // Appends the UTF-8 form of the text to `out` (no byte-order mark).
    // Surrogate pairs form one code point; any other surrogate is written as
    // its own value. Returns 1, without writing it, when the text ends in a
    // high surrogate; 0 otherwise.
    int ToUtf8(vecn<uint8_t>& out) const;

    // Name hash of the text (low byte of each unit).
    uint64_t Hash() const { return qzstringhash::ComputeUnits(units_, length_); }

    bool operator==(const qzstring& other) const { return View() == other.View(); }
    // Equal lengths and every unit equal to the byte (0-255) at its place.
    bool operator==(const qzstring8u& other) const;
};

// Concatenations of 16-bit text; each reserves once when the sum exceeds
// the inline room.
qzstring operator+(std::string_view literal, const qzstring& text);
qzstring operator+(const qzstring& first, const qzstring& second);

// 8-bit string: names, keys, type names, extensions, tokens (property kind
// "string8u"). Inline room 36 bytes, growth step 64. Its bytes may be
// changed in place through Data().
class qzstring8u : public qzstring_units<char, 36, 64> {
 public:
    qzstring8u() = default;
    qzstring8u(const qzstring8u& other) = default;
    qzstring8u(qzstring8u&& other) noexcept = default;
    qzstring8u& operator=(const qzstring8u& other) = default;
    qzstring8u& operator=(qzstring8u&& other) noexcept = default;
    ~qzstring8u() = default;

    // Bytes until a NUL byte or `length` bytes; null text: empty.
    qzstring8u(uint64_t length, const char* text);
    // NUL-terminated text; null pointer: empty.
    explicit qzstring8u(const char* text);
    explicit qzstring8u(std::string_view literal);
    // Every unit narrowed (256 and more become '?'); 0 units are kept.
    explicit qzstring8u(const qzstring& text);
    // Decimal text of an unsigned value.
    template <qzinteger I>
    explicit qzstring8u(I value) : qzstring8u()
    {
        AppendUInt64(static_cast<uint64_t>(value));
    }

    // Empties the string, then appends bytes until a NUL or `length` bytes.
    void Assign(uint64_t length, const char* text);

    qzstring8u& Push(char byte);
    qzstring8u& Append(uint64_t length, const char* text);
    qzstring8u& Append(std::string_view literal);
    qzstring8u& Append(const qzstring8u& other);
    qzstring8u& AppendUInt64(uint64_t value);

    // Keeps at most the first n bytes.
    void Truncate(uint64_t n)
    {
        if (n < length_)
            length_ = n;
    }

    // Readers at a cursor (a byte index held by the caller): skip blanks
    // (character 32 only) and one '+', read one number (ParseInt64 also a
    // '-'), then step the cursor one character past it. Nothing readable
    // gives 0 and moves the cursor one character; an integer that does not
    // fit gives 0. Locale independent.
    int64_t ParseInt64(uint64_t& cursor) const;
    uint64_t ParseUInt64(uint64_t& cursor) const;
    float ParseFloat(uint64_t& cursor) const;
    // The whole text: blanks and one '+' skipped, one number read; 0 when
    // none; trailing characters are ignored.
    float ToFloat() const;
    double ToDouble() const;
    // First 35 bytes read as hexadecimal (white space, a sign and "0x"
    // accepted); saturates at 0xffffffff.
    uint32_t ToUInt32Hex() const;
    // Components read like ParseFloat from a cursor starting at 0; a
    // component whose cursor is at or past the end is 0.
    qzvector3f ToVector3f() const;
    qzvector3d ToVector3d() const;
    qzvector4d ToVector4d() const;

    int64_t Find(std::string_view literal) const;

    // First min(n, length) bytes; stops early at a NUL byte.
    qzstring8u Left(uint64_t n) const;
    // Last min(n, length) bytes; stops early at a NUL byte.
    qzstring8u Right(uint64_t n) const;
    // Bytes from `position` to the end; empty when position >= length.
    qzstring8u Mid(uint64_t position) const;

    void ToLower();

    uint64_t Hash() const { return qzstringhash::ComputeBytes(units_, length_); }

    bool operator==(const qzstring8u& other) const { return View() == other.View(); }
    bool operator==(const qzstring& other) const { return other == *this; }
    // Exactly the literal's characters (a string literal's NUL not counted).
    template <size_t M>
    bool operator==(const char (&literal)[M]) const
    {
        return View() == std::string_view(literal, M - 1);
    }
};

// Two literal views joined into a new 8-bit string (such as a "list_"
// prefix and a type name), each up to a NUL byte or its length.
qzstring8u operator+(const qzhashedname& first, const qzhashedname& second);

// 16-bit path: every file and folder name. Inline room 114 units, growth
// step 32. '/' is the separator inside the engine; a backslash is accepted
// wherever a separator is looked for, except by ReplaceExtension. Nothing
// is normalised on construction.
class qzpath : public qzstring_units<char16_t, 114, 32> {
 public:
    qzpath() = default;
    qzpath(const qzpath& other) = default;
    qzpath(qzpath&& other) noexcept = default;
    qzpath& operator=(const qzpath& other) = default;
    qzpath& operator=(qzpath&& other) noexcept = default;
    ~qzpath() = default;

    // Every byte widened, NUL bytes included.
    explicit qzpath(const qzstring8u& text);
    // Every unit, 0 units included.
    explicit qzpath(const qzstring& text);
    // NUL-terminated 8-bit text, bytes widened; null pointer: empty.
    explicit qzpath(const char* text);
    // NUL-terminated 16-bit text; null pointer: empty.
    explicit qzpath(const char16_t* units);
    explicit qzpath(std::u16string_view units);
    // `count` units of `source` from `start`: empty when start >= the source
    // length; count clipped to the rest.
    qzpath(const qzpath& source, uint64_t start, uint64_t count);

    // Equal length: nothing. Shorter: only the length changes. Longer: the new
    // units are 0.
    void Resize(uint64_t n);

    qzpath& Push(char16_t unit);
    qzpath& Append(const qzstring& text);
    qzpath& Append(const qzpath& text);
    // Bytes widened (0-255), up to a NUL byte or the given length.
    qzpath& Append(uint64_t length, const char* text);
    qzpath& Append(std::string_view literal);

    qzpath operator+(const qzstring& text) const;
    qzpath operator+(const qzstring8u& text) const;
    qzpath operator+(const qzpath& text) const;
    qzpath operator+(std::string_view literal) const;

    qzstring ToString() const;
    // Every unit narrowed (256 and more become '?').
    qzstring8u ToString8u() const;

    bool operator==(const qzpath& other) const { return View() == other.View(); }
    bool operator==(const qzstring& other) const { return View() == other.View(); }

    // First position at or after `start` where the literal occurs.
    int64_t Find(std::string_view literal, uint64_t start = 0) const;
    // As Find from 0, folding 'A'-'Z' to 'a'-'z' on both sides.
    int64_t FindNoCase(std::string_view literal) const;
    int64_t FindNoCase(const qzstring& text) const;

    // Last min(n, length) units.
    qzpath Right(uint64_t n) const;
    // Units first..last inclusive, clipped to the end; empty when first >=
    // length or last < first.
    qzpath Mid(uint64_t first, uint64_t last) const;

    // Path operations. A separator at index 0 is never the split point of
    // GetFolder or GetFileName ('/abc' has an empty folder and the file name
    // '/abc').
    //
    // A leading pair of equal separators becomes two backslashes (a network
    // path); every other run of '/' and backslash becomes one '/'.
    qzpath GetNormalized() const;
    // Up to and including the last separator at index 1 or later; empty when
    // there is none.
    qzpath GetFolder() const;
    // The units after the last separator at index 1 or later; the whole path
    // when there is none; empty when the path ends in a separator.
    qzpath GetFileName() const;
    qzstring8u GetFileName8u() const;
    // The units after the last '.' anywhere in the path (separators are not
    // looked at); empty when there is none or it is the first or last unit.
    qzstring8u GetExtension() const;
    // Cuts at the last '.' (when past index 0 and not before the last '/'),
    // then appends '.' and the extension (three characters, such as "ttx").
    void ReplaceExtension(std::string_view extension);
    // Unit by unit up to the shorter length: this unit minus the other's at
    // the first difference; then -1 when shorter, 1 when longer, 0 when equal.
    int32_t Compare(const qzpath& other) const;
};

// List of 8-bit strings with room for 8 entries inside the object, as the
// tokenizer produces it. A full list moves to a heap block of
// capacity*3/2 + 4 entries (16, 28, 46, ...). Owns its entries.
class qzstringlist : public vecn_inline<qzstring8u, 8> {
 public:
    // Moves the text in (the source is left empty) and returns the new entry.
    qzstring8u& Push(qzstring8u&& text) { return vecn_inline<qzstring8u, 8>::Push(std::move(text)); }
    qzstring8u& Push(const qzstring8u& text) { return vecn_inline<qzstring8u, 8>::Push(text); }
};

// Fixed-capacity 8-bit string of N characters followed by a length byte; no
// terminator, no heap block; copied as N + 1 bytes (property kind
// "stringt8c", N = 8 or 16). Only the first `length` characters belong to
// the value; length never exceeds N.
template <uint32_t N>
struct qzstringt8c {
    static_assert(N >= 1 && N <= 255, "the length is one byte");
    char chars[N] = {};
    uint8_t length = 0;

    uint32_t Length() const { return length; }
    const char* Data() const { return chars; }
    std::string_view View() const { return std::string_view(chars, length); }
    // Takes at most the first N bytes of the text.
    void Set(std::string_view text)
    {
        const size_t n = text.size() < N ? text.size() : N;
        std::memcpy(chars, text.data(), n);
        length = static_cast<uint8_t>(n);
    }
    bool operator==(const qzstringt8c& other) const { return View() == other.View(); }
};

static_assert(sizeof(qzstring8u) == 56, "8-bit string layout: pointer, length, 36-byte room");
static_assert(sizeof(qzstring) == 112, "16-bit string layout: pointer, length, 48-unit room");
static_assert(sizeof(qzstringt8c<8>) == 9 && sizeof(qzstringt8c<16>) == 17, "fixed strings are N + 1 bytes");
