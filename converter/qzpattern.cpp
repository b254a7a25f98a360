// ECMAScript patterns on a linear-time engine (RE2). The pattern is
// rewritten token by token into RE2's syntax with ECMAScript's meaning:
// '.' leaves out CR as well as LF, \s takes in the vertical tab, an escaped
// letter without a meaning of its own is that letter, "[]" matches nothing
// and "[^]" any byte. Every literal goes out as a \xHH escape, so no
// character can take a meaning in RE2 that it lacked in ECMAScript.
//
// The pattern is read as the 16-bit units it holds, and a name as bytes
// that are its units below 256: a pattern unit below 256 is that byte,
// written or escaped, in or out of a class. A unit of 256 or more is a
// character no name can hold (its listing leaves such names out): alone it
// matches nothing, in a class it adds nothing, and a range reaching past
// 0xFF keeps the bytes it spans.
#include "converter/qzpattern.h"

#include <re2/re2.h>

namespace {

// ECMAScript \s in the C locale: space, tab, LF, VT, FF, CR.
constexpr std::string_view kSpaceItems = "\\t\\n\\v\\f\\r\\x20";
// RE2 refuses larger repeat counts.
constexpr unsigned kMaxRepeat = 1000;

// No byte of a name is this: the atom of a character beyond a byte.
constexpr std::string_view kNoByte = "[^\\x00-\\xff]";
constexpr std::string_view kAnyByte = "[\\x00-\\xff]";

bool IsDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char16_t c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendByte(std::string& out, unsigned byte)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[(byte >> 4) & 15];
    out += kHex[byte & 15];
}

// Literal letters, digits and '_' stay readable; everything else is escaped.
void AppendLiteral(std::string& out, unsigned c)
{
    if (IsLetter(char16_t(c)) || IsDigit(char16_t(c)) || c == '_')
        out += char(c);
    else
        AppendByte(out, c);
}

// One character of the pattern as an atom.
void AppendAtom(std::string& out, unsigned value)
{
    if (value > 0xFF)
        out += kNoByte;
    else
        AppendLiteral(out, value);
}

// What one character or range adds to a class: the bytes it spans.
void AppendClassRange(std::string& out, unsigned low, unsigned high)
{
    if (low > 0xFF)
        return;
    AppendLiteral(out, low);
    if (high == low)
        return;
    out += '-';
    AppendLiteral(out, high > 0xFF ? 0xFF : high);
}

class translator {
 public:
    explicit translator(std::u16string_view p) : p_(p) {}

    // False when the pattern is invalid or beyond linear matching.
    bool Run(std::string& out)
    {
        out.clear();
        out_ = &out;
        while (at_ < p_.size()) {
            if (!Token())
                return false;
        }
        return depth_ == 0;
    }

 private:
    // What the last token was, for the quantifiers after it.
    enum class last { nothing, atom, quantifier, lazy };

    bool Token()
    {
        const char16_t c = p_[at_++];
        switch (c) {
            case '\\':
                return Escape();
            case '.':
                *out_ += "[^\\n\\r]";
                last_ = last::atom;
                return true;
            case '[':
                return Class();
            case '(':
                return Open();
            case ')':
                if (depth_ == 0)
                    return false;
                --depth_;
                *out_ += ')';
                last_ = last::atom;
                return true;
            case '|':
                *out_ += '|';
                last_ = last::nothing;
                return true;
            case '^':
            case '$':
                *out_ += char(c);
                last_ = last::nothing;  // an assertion takes no quantifier
                return true;
            case '*':
            case '+':
            case '?':
                return Quantifier(std::string(1, char(c)));
            case '{':
                return Braces();
            default:
                AppendAtom(*out_, c);
                last_ = last::atom;
                return true;
        }
    }

    bool Quantifier(const std::string& text)
    {
        if (last_ == last::quantifier && text == "?") {
            *out_ += '?';  // the lazy form
            last_ = last::lazy;
            return true;
        }
        if (last_ != last::atom)
            return false;  // nothing to repeat, or a quantifier of a quantifier
        *out_ += text;
        last_ = last::quantifier;
        return true;
    }

    // "{n}", "{n,}" or "{n,m}"; any other brace is an error in ECMAScript.
    bool Braces()
    {
        unsigned low = 0, high = 0;
        bool has_high = false, open_high = false;
        if (!Number(low))
            return false;
        if (at_ < p_.size() && p_[at_] == ',') {
            ++at_;
            if (at_ < p_.size() && IsDigit(p_[at_])) {
                if (!Number(high))
                    return false;
                has_high = true;
            } else {
                open_high = true;
            }
        }
        if (at_ >= p_.size() || p_[at_] != '}')
            return false;
        ++at_;
        if ((has_high && high < low) || low > kMaxRepeat || high > kMaxRepeat)
            return false;
        std::string text(1, '{');
        text += std::to_string(low);
        if (has_high || open_high)
            text += ',';
        if (has_high)
            text += std::to_string(high);
        text += '}';
        return Quantifier(text);
    }

    bool Number(unsigned& value)
    {
        if (at_ >= p_.size() || !IsDigit(p_[at_]))
            return false;
        value = 0;
        while (at_ < p_.size() && IsDigit(p_[at_])) {
            value = value * 10 + unsigned(p_[at_++] - '0');
            if (value > kMaxRepeat)
                return false;
        }
        return true;
    }

    bool Open()
    {
        if (at_ < p_.size() && p_[at_] == '?') {
            // Only the non-capturing group: lookaround cannot be matched in
            // linear time, and ECMAScript has no other "(?" form.
            if (at_ + 1 >= p_.size() || p_[at_ + 1] != ':')
                return false;
            at_ += 2;
            *out_ += "(?:";
        } else {
            *out_ += '(';
        }
        ++depth_;
        last_ = last::nothing;
        return true;
    }

    // An escape after '\' outside a class.
    bool Escape()
    {
        if (at_ >= p_.size())
            return false;
        const char16_t c = p_[at_++];
        last_ = last::atom;
        switch (c) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
                *out_ += '\\';
                *out_ += char(c);
                return true;
            case 'b':
            case 'B':
                *out_ += '\\';
                *out_ += char(c);
                last_ = last::nothing;
                return true;
            case 's':
                *out_ += '[';
                *out_ += kSpaceItems;
                *out_ += ']';
                return true;
            case 'S':
                *out_ += "[^";
                *out_ += kSpaceItems;
                *out_ += ']';
                return true;
            default:
                break;
        }
        if (IsDigit(c) && c != '0')
            return false;  // a backreference
        unsigned value = 0;
        if (!CharacterEscape(c, value))
            return false;
        AppendAtom(*out_, value);
        return true;
    }

    // The escapes that stand for one character, in and out of classes.
    bool CharacterEscape(char16_t c, unsigned& value)
    {
        switch (c) {
            case 'f':
                value = '\f';
                return true;
            case 'n':
                value = '\n';
                return true;
            case 'r':
                value = '\r';
                return true;
            case 't':
                value = '\t';
                return true;
            case 'v':
                value = '\v';
                return true;
            case '0':
                value = 0;
                return at_ >= p_.size() || !IsDigit(p_[at_]);  // no octal escapes
            case 'c':
                if (at_ >= p_.size() || !IsLetter(p_[at_]))
                    return false;
                value = unsigned(p_[at_++]) % 32;
                return true;
            case 'x':
                return Hex(2, value);
            case 'u':
                return Hex(4, value);
            default:
                // Any other escaped character is itself.
                value = c;
                return true;
        }
    }

    bool Hex(size_t digits, unsigned& value)
    {
        if (p_.size() - at_ < digits)
            return false;
        value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int h = HexValue(p_[at_ + i]);
            if (h < 0)
                return false;
            value = value * 16 + unsigned(h);
        }
        at_ += digits;
        return true;
    }

    // A class after '['.
    bool Class()
    {
        last_ = last::atom;
        const bool negated = at_ < p_.size() && p_[at_] == '^';
        if (negated)
            ++at_;
        if (at_ < p_.size() && p_[at_] == ']') {
            ++at_;
            *out_ += negated ? kAnyByte : kNoByte;
            return true;
        }
        // A '-' is itself first, last and right after a range; between two
        // characters it makes a range, and next to a set (\d, [:alpha:]) it
        // is an error. A character is written once the next token shows
        // whether it begins a range.
        std::string body;
        bool first = true;
        bool after_range = false;
        bool previous_is_set = false;
        bool range_open = false;
        bool pending = false;
        unsigned pending_value = 0;
        while (at_ < p_.size()) {
            const char16_t c = p_[at_++];
            if (c == ']') {
                if (pending)
                    AppendClassRange(body, pending_value, pending_value);
                if (range_open)
                    AppendByte(body, '-');
                // A class of characters beyond a byte alone holds none of a
                // name's bytes (RE2 would read "[]" as the start of a class).
                if (body.empty())
                    *out_ += negated ? kAnyByte : kNoByte;
                else
                    *out_ += (negated ? "[^" : "[") + body + ']';
                return true;
            }
            if (c == '-' && !range_open && !first && !after_range && at_ < p_.size() && p_[at_] != ']') {
                if (previous_is_set)
                    return false;
                range_open = true;
                continue;
            }
            first = false;
            std::string set;
            unsigned value = 0;
            if (!ClassItem(c, set, value))
                return false;
            const bool is_set = !set.empty();
            if (range_open) {
                if (is_set || value < pending_value)
                    return false;  // a set or a range out of order
                AppendClassRange(body, pending_value, value);
                pending = false;
                range_open = false;
                after_range = true;
                previous_is_set = false;
                continue;
            }
            if (pending)
                AppendClassRange(body, pending_value, pending_value);
            pending = !is_set;
            pending_value = value;
            body += set;
            after_range = false;
            previous_is_set = is_set;
        }
        return false;  // no closing ']'
    }

    // One item of a class: a set (its RE2 text in `set`) or one character
    // (its value, `set` left empty).
    bool ClassItem(char16_t c, std::string& set, unsigned& value)
    {
        if (c == '[' && at_ < p_.size() && p_[at_] == ':') {
            const size_t end = p_.find(u":]", at_ + 1);
            if (end == std::u16string_view::npos)
                return false;
            set = '[';
            for (size_t i = at_; i < end + 2; ++i) {
                if (p_[i] >= 128)
                    return false;  // no class has such a name
                set += char(p_[i]);
            }
            at_ = end + 2;
            return true;
        }
        if (c == '[' && at_ < p_.size() && (p_[at_] == '.' || p_[at_] == '='))
            return false;  // collating forms
        if (c != '\\') {
            value = c;
            return true;
        }
        if (at_ >= p_.size())
            return false;
        const char16_t e = p_[at_++];
        switch (e) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
            case 'S':
                set = '\\';
                set += char(e);
                return true;
            case 's':
                set = std::string(kSpaceItems);
                return true;
            case 'b':
                value = '\b';  // backspace inside a class
                return true;
            case 'B':
                return false;
            default:
                break;
        }
        if (IsDigit(e) && e != '0')
            return false;
        return CharacterEscape(e, value);
    }

    std::u16string_view p_;
    size_t at_ = 0;
    int depth_ = 0;
    last last_ = last::nothing;
    std::string* out_ = nullptr;
};

}  // namespace

qzpattern::qzpattern() = default;
qzpattern::~qzpattern() = default;
qzpattern::qzpattern(qzpattern&&) noexcept = default;
qzpattern& qzpattern::operator=(qzpattern&&) noexcept = default;

bool qzpattern::Compile(const qzstring& pattern)
{
    const uint64_t length = pattern.Length() < kMaxPatternUnits ? pattern.Length() : kMaxPatternUnits;
    return CompileUnits(std::u16string_view(pattern.Data(), length));
}

bool qzpattern::Compile(std::string_view pattern)
{
    std::u16string units;
    for (size_t i = 0; i < pattern.size() && i < kMaxPatternUnits; ++i)
        units.push_back(static_cast<unsigned char>(pattern[i]));
    return CompileUnits(units);
}

bool qzpattern::CompileUnits(std::u16string_view pattern)
{
    re_.reset();
    std::string translated;
    if (!translator(pattern).Run(translated))
        return false;
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // one byte, one character
    options.set_log_errors(false);
    options.set_never_capture(true);
    auto re = std::make_unique<re2::RE2>(translated, options);
    if (!re->ok())
        return false;
    re_ = std::move(re);
    return true;
}

bool qzpattern::Match(std::string_view name) const
{
    if (!re_)
        return false;
    const std::string_view subject = name.substr(0, kMaxNameBytes);
    return RE2::FullMatch(re2::StringPiece(subject.data(), subject.size()), *re_);
}
