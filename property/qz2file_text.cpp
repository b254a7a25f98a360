// Text property files: nested "<[type][name][value]" elements, written
// indented and read by a forgiving scanner. Fields run to the next ']' and
// nothing is escaped; the reader never goes past the end of the text and
// never recurses deeper than kMaxTextDepth.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/numtext.h"
#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"
#include "property/qzpropertyids.h"
#include "property/qzutf8_decode.h"
#include "property/qzvalueform.h"

using namespace qz2file_format;

namespace {

constexpr char16_t kLf = u'\n';

bool IsPolymorphic(const qzproperty& property)
{
    return (property.Flags() & qzpropertyids::kFlagPolymorphic) != 0;
}

void AppendName(qzstring& text, const qzhashedname& name)
{
    text.Append(std::string_view(name.text, name.length));
}

void AppendText8(qzstring& text, const qzstring8u& value)
{
    for (char c : value)
        text.Push(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void Indent(qzstring& text, uint32_t blanks)
{
    for (uint32_t i = 0; i < blanks; ++i)
        text.Push(u' ');
}

void WriteTextProperties(qzstring& text, qzproperty_pair target, uint32_t indent);

void WriteTextProperty(qzstring& text, const qzproperty& property, void* object, uint32_t indent)
{
    if (property.SkipInText())
        return;
    if (!property.IsComposite()) {
        Indent(text, indent);
        text.Append("<[");
        AppendText8(text, property.TypeName());
        text.Append("][");
        AppendName(text, property.Name());
        text.Append("][");
        property.WriteText(text, object);
        text.Append("]>\n");
        return;
    }
    const bool polymorphic = IsPolymorphic(property);
    if (property.IsList() || property.IsArray()) {
        Indent(text, indent);
        text.Append("<[");
        AppendText8(text, property.TypeName());
        text.Append("][");
        AppendName(text, property.Name());
        text.Append("][]\n");
        const uint64_t count = property.ElementCount(object);
        for (uint64_t i = 0; i < count; ++i) {
            void* element = property.ElementAddress(object, i);
            const qzproperty_type* type =
                polymorphic && element != nullptr ? property.DynamicType(element) : property.ValueType();
            Indent(text, indent + 4);
            text.Append("<[");
            if (type != nullptr)
                AppendName(text, type->Name());
            text.Append("][");
            if (polymorphic && element != nullptr) {
                AppendText8(text, property.ElementName(element));
            } else {
                text.Append("element");
            }
            text.Append("][");
            text.AppendUInt64(i);
            text.Append("]\n");
            WriteTextProperties(text, {type, element}, indent + 8);
            Indent(text, indent + 4);
            text.Append(">\n");
        }
        Indent(text, indent);
        text.Append(">\n");
        return;
    }
    void* value = property.ValueAddress(object);
    if (value == nullptr)
        return;
    const qzproperty_type* type = polymorphic ? property.DynamicType(value) : property.ValueType();
    Indent(text, indent);
    text.Append("<[");
    if (polymorphic) {
        if (type != nullptr)
            AppendName(text, type->Name());
    } else {
        AppendText8(text, property.TypeName());
    }
    text.Append("][");
    AppendName(text, property.Name());
    text.Append("][]\n");
    WriteTextProperties(text, {type, value}, indent + 4);
    Indent(text, indent);
    text.Append(">\n");
}

void WriteTextProperties(qzstring& text, qzproperty_pair target, uint32_t indent)
{
    if (target.type == nullptr || target.object == nullptr)
        return;
    for (const qzproperty_type* base : target.type->Bases())
        WriteTextProperties(text, {base, target.object}, indent);
    const qzproperty_list& properties = target.type->Properties();
    for (uint64_t i = 0; i < properties.Count(); ++i)
        WriteTextProperty(text, *properties[i], target.object, indent);
}

bool IsBlank8(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

// A text without the white space around it.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank8(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank8(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value text in 8 bits as the number readers see it (units of 128 and
// more as '?').
std::string Narrowed(const qzstring& value)
{
    std::string narrow;
    narrow.reserve(value.Length());
    for (char16_t u : value)
        narrow.push_back(u < 128 ? static_cast<char>(u) : '?');
    return narrow;
}

bool EqualsFolded(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// Whether `core` (no white space around it) is one real and nothing else.
template <typename Real>
bool IsOneReal(std::string_view core, Real& value)
{
    size_t used;
    if constexpr (std::is_same_v<Real, float>) {
        used = qznumtext::ReadFloat(core.data(), core.size(), value);
    } else {
        used = qznumtext::ReadDouble(core.data(), core.size(), value);
    }
    return used > 0 && used == core.size();
}

// Whether `core` means `v`, what the kind's reader made of it: a bool
// written "true", "false" (any case) or "0"; a number and nothing else
// inside the range of its type. The readers themselves stay as forgiving as
// they are ("1" and "ture" read as false, "12abc" as 12, 300 as a uint8 as
// 44).
template <typename T>
bool TextMeans(std::string_view core, T v)
{
    if constexpr (std::is_same_v<T, bool>) {
        return v ? EqualsFolded(core, "true") : EqualsFolded(core, "false") || core == "0";
    } else if constexpr (std::is_integral_v<T>) {
        const char* first = core.data();
        const char* last = first + core.size();
        if (last - first >= 2 && first[0] == '+' && first[1] >= '0' && first[1] <= '9')
            ++first;
        T full{};
        const std::from_chars_result r = std::from_chars(first, last, full);
        return r.ec == std::errc() && r.ptr == last && full == v;
    } else {
        T full{};
        return IsOneReal(core, full) && (full == v || (std::isnan(full) && std::isnan(v)));
    }
}

// The component type and count of the kinds whose text is a row of reals.
template <typename T>
struct text_components {
    static constexpr size_t kCount = 0;
};
template <typename R, size_t N>
struct text_components_of {
    using real = R;
    static constexpr size_t kCount = N;
};
template <>
struct text_components<qzvector2f> : text_components_of<float, 2> {};
template <>
struct text_components<qzvector3f> : text_components_of<float, 3> {};
template <>
struct text_components<qzvector4f> : text_components_of<float, 4> {};
template <>
struct text_components<qzvector2d> : text_components_of<double, 2> {};
template <>
struct text_components<qzvector3d> : text_components_of<double, 3> {};
template <>
struct text_components<qzvector4d> : text_components_of<double, 4> {};
template <>
struct text_components<qzmatrix4d> : text_components_of<double, 16> {};
template <>
struct text_components<qzquaterniond> : text_components_of<double, 4> {};

// Whether `core` is one to N reals separated by white space: a component
// that is no number ("8,30" read as 8 and 0) or one too many would make the
// value something else. Fewer components are the kind's own short form (the
// rest read as 0).
template <typename T>
bool ComponentsAreReals(std::string_view core)
{
    using components = text_components<T>;
    size_t count = 0;
    while (!core.empty()) {
        size_t end = 0;
        while (end < core.size() && !IsBlank8(core[end]))
            ++end;
        typename components::real value;
        if (++count > components::kCount || !IsOneReal(core.substr(0, end), value))
            return false;
        core = Trimmed(core.substr(end));
    }
    return count != 0;
}

template <typename T>
bool ReadsWhole(std::string_view core, const T& v)
{
    if constexpr (text_components<T>::kCount != 0) {
        return ComponentsAreReals<T>(core);
    } else {
        return TextMeans<T>(core, v);
    }
}

// A value text, or one element of a list or array, that does not read as
// its kind: the text, the kind, what the kind made of it.
struct value_fault {
    qzstring text;
    const char* kind = "";
    qzstring taken;
    bool element = false;  // one element of a list or array value
    uint64_t index = 0;    // its position there
};

// Whether a simple value of kind T reads as written.
template <typename T>
bool SimpleReadsWhole(const qzstring& value, value_fault& fault)
{
    using form = qzvalue_form<T>;
    T v{};
    form::ReadText(value, v);
    if (ReadsWhole<T>(Trimmed(Narrowed(value)), v))
        return true;
    fault.text = value;
    fault.kind = form::kName;
    form::WriteText(fault.taken, v);
    return false;
}

// Whether every element of a list or array value of element kind T reads
// as written, each token as the list reads it.
template <typename T>
bool ElementsReadWhole(const qzstring& value, value_fault& fault)
{
    using form = qzvalue_form<T>;
    if constexpr (qzelement_value<T>) {
        const qzstringlist tokens = Tokenize(value);
        for (uint64_t k = 0; k < tokens.Count(); ++k) {
            const qzstring8u& token = tokens[k];
            T v{};
            form::ReadToken(token, v);
            if (ReadsWhole<T>(Trimmed(std::string_view(token.Data(), token.Length())), v))
                continue;
            fault.text = qzstring(token);
            fault.kind = form::kName;
            form::WriteText(fault.taken, v);
            fault.element = true;
            fault.index = k;
            return false;
        }
    }
    return true;
}

// False, with `fault` filled, when the value of a simple property, or an
// element of a list or array property, of one of the kinds T does not read
// as written. Strings and values of other kinds are not judged.
template <typename... T>
bool JudgedReadsWhole(const qzproperty& property, const qzstring& value, value_fault& fault)
{
    const qzproperty_type* type = property.ValueType();
    const bool elements = property.IsList() || property.IsArray();
    bool whole = true;
    (void)((type == &GetTypeDescriptor<T>() &&
            (whole = elements ? ElementsReadWhole<T>(value, fault) : SimpleReadsWhole<T>(value, fault), true)) ||
           ...);
    return whole;
}

bool ValueReadsWhole(const qzproperty& property, const qzstring& value, value_fault& fault)
{
    return JudgedReadsWhole<bool, int32_t, int64_t, uint8_t, uint32_t, uint64_t, float, double, qzvector2f, qzvector3f,
                            qzvector4f, qzvector2d, qzvector3d, qzvector4d, qzmatrix4d, qzquaterniond>(property, value,
                                                                                                       fault);
}

// The first value of a text that does not read as its kind.
struct unreadable_value {
    uint64_t at = 0;  // where its text begins
    const qzproperty* property = nullptr;
    value_fault fault;
};

// One pass of the reader over a decoded text.
class text_reader {
 public:
    // `bytes` are the file's bytes that `text` was decoded from; the keys
    // its records lack, and with `judge` the values that do not read as
    // their kind, are appended to `notes`, each followed in the log by the
    // line naming where it is when `key_lines` is set. A `dry` reader walks
    // the text as the reader does, given only the types (null objects): it
    // creates, reads and says nothing, and finds a record the text ends in,
    // or with `judge` the first value that does not read as its kind,
    // before anything is read.
    text_reader(const qzstring& text, const std::vector<uint64_t>& crlf, const qzpath& file,
                qz2file_load_context& context, std::vector<qz2file_key_note>& notes, bool key_lines, bool judge,
                bool dry)
        : t_(text), n_(text.Length()), crlf_(crlf), file_(file), context_(context), notes_(notes),
          key_lines_(key_lines), judge_(judge), dry_(dry)
    {}

    // Reads an object body from `pos` to its closing '>'; returns the
    // position after it (or the end). `open` is where the record's '<' is.
    uint64_t ReadObject(uint64_t pos, qzproperty_pair target, uint32_t depth, uint64_t open)
    {
        while (pos < n_) {
            const char16_t c = t_[pos];
            if (c == u'<') {
                pos = ReadElement(pos, target, depth);
            } else if (c == u'[') {
                pos = ReadPair(pos, target);
            } else if (c == u'>') {
                return pos + 1;
            } else if (IsComment(pos)) {
                pos = SkipComment(pos);
            } else {
                ++pos;
            }
        }
        return Unclosed(open);
    }

    // The position of the '<' of the innermost record that the text ends
    // inside, or kClosed when every record read was closed.
    static constexpr uint64_t kClosed = ~uint64_t{0};
    uint64_t UnclosedAt() const { return unclosed_; }

    // Of a dry reader: the first value met that does not read as its kind
    // (a null property when there is none).
    const unreadable_value& FirstUnreadable() const { return unreadable_; }

    // The line of `pos` as the file counts it: the prepared text has turned
    // every CR into a line end, so each CR LF of the file's own text is one
    // end where the prepared text counts two (or, cut at `pos`, one where it
    // counts none). The file's text is not decoded again for it: a reader
    // of one record alone meets a key it lacks in every list it skips.
    // Positions asked for mostly grow, so counting goes on from the last one.
    uint64_t LineAt(uint64_t pos)
    {
        if (pos < line_pos_) {
            line_pos_ = 0;
            line_ = 1;
        }
        line_ += TextLineEnds(t_, line_pos_, pos);
        const auto first = std::lower_bound(crlf_.begin(), crlf_.end(), line_pos_);
        line_ -= static_cast<uint64_t>(std::lower_bound(first, crlf_.end(), pos) - first);
        line_pos_ = pos;
        return line_;
    }

    // The text ended inside the record opening at `open`: the first record
    // so met is the innermost one, as the readers return from the inside out.
    uint64_t Unclosed(uint64_t open)
    {
        if (unclosed_ == kClosed)
            unclosed_ = open;
        return n_;
    }

    // The position after the next `count` fields from `pos`.
    uint64_t PassFields(uint64_t pos, int count)
    {
        uint64_t b = 0, e = 0;
        for (int i = 0; i < count; ++i)
            pos = Field(pos, b, e);
        return pos;
    }

    uint64_t Find(uint64_t pos, char16_t unit) const
    {
        while (pos < n_ && t_[pos] != unit)
            ++pos;
        return pos;
    }

 private:
    bool IsComment(uint64_t pos) const { return pos + 1 < n_ && t_[pos] == u'/' && t_[pos + 1] == u'/'; }

    uint64_t SkipComment(uint64_t pos) const
    {
        pos = Find(pos, kLf);
        while (pos < n_ && t_[pos] == kLf)
            ++pos;
        return pos;
    }

    // A field: from the next '[' to the following ']'. Returns the position
    // after the ']'; a missing bracket gives an empty field at the end.
    uint64_t Field(uint64_t pos, uint64_t& begin, uint64_t& end) const
    {
        const uint64_t open = Find(pos, u'[');
        if (open >= n_) {
            begin = end = n_;
            return n_;
        }
        const uint64_t close = Find(open + 1, u']');
        begin = open + 1;
        end = close;
        return close < n_ ? close + 1 : n_;
    }

    qzstring Units(uint64_t begin, uint64_t end) const { return qzstring(end - begin, t_.Data() + begin); }

    static void TypeNameOf(qzproperty_pair target, const char*& text, uint64_t& length)
    {
        text = target.type != nullptr ? target.type->Name().text : "";
        length = target.type != nullptr ? target.type->Name().length : 0;
    }

    const qzproperty* Lookup(qzproperty_pair target, uint64_t begin, uint64_t end) const
    {
        if (target.type == nullptr)
            return nullptr;
        return target.type->FindProperty(qzstringhash::ComputeUnits(t_.Data() + begin, end - begin));
    }

    // The 8-bit copy of a type field; empty (and logged) when a unit does
    // not fit a byte.
    qzstring8u ReadTypeName(uint64_t begin, uint64_t end) const
    {
        qzstring8u name;
        for (uint64_t i = begin; i < end; ++i) {
            if (t_[i] >= 256) {
                if (!dry_)
                    LogMessage(true, "qzfile_properties", "(invalid type name -> %s)\n",
                               qzlogargs().AddUnits(t_.Data() + begin, end - begin));
                return qzstring8u();
            }
            name.Push(static_cast<char>(t_[i]));
        }
        return name;
    }

    // Skips to the end of the element (its '<' at `open`) whose fields have
    // been passed: nested elements are counted, their fields passed whole.
    // When the text ends first, the innermost nested element still open is
    // the one named.
    uint64_t SkipToElementEnd(uint64_t pos, uint64_t open)
    {
        std::vector<uint64_t> nested;  // the '<' of each nested element open
        while (pos < n_) {
            const char16_t c = t_[pos];
            if (c == u'>') {
                if (nested.empty())
                    return pos + 1;
                nested.pop_back();
                ++pos;
            } else if (c == u'<') {
                nested.push_back(pos);
                ++pos;
            } else if (c == u'[' && !nested.empty()) {
                const uint64_t close = Find(pos + 1, u']');
                pos = close < n_ ? close + 1 : n_;
            } else if (IsComment(pos)) {
                pos = SkipComment(pos);
            } else {
                ++pos;
            }
        }
        return Unclosed(nested.empty() ? open : nested.back());
    }

    uint64_t SkipElement(uint64_t pos) { return SkipToElementEnd(pos + 1, pos); }

    // Walks the body of a container element (its '<' at `open`), handing
    // each nested element ('<' at its position) to `element`; returns the
    // position after the body's '>'.
    template <typename F>
    uint64_t ReadBody(uint64_t pos, uint64_t open, F&& element)
    {
        while (pos < n_) {
            const char16_t c = t_[pos];
            if (c == u'<') {
                pos = element(pos);
            } else if (c == u'>') {
                return pos + 1;
            } else if (IsComment(pos)) {
                pos = SkipComment(pos);
            } else {
                ++pos;
            }
        }
        return Unclosed(open);
    }

    uint64_t ReadElement(uint64_t pos, qzproperty_pair target, uint32_t depth)
    {
        uint64_t type_b, type_e, name_b, name_e, value_b, value_e;
        uint64_t p = Field(pos + 1, type_b, type_e);
        p = Field(p, name_b, name_e);
        p = Field(p, value_b, value_e);

        const qzproperty* property = Lookup(target, name_b, name_e);
        if (property == nullptr && dry_)
            return SkipToElementEnd(p, pos);
        if (property == nullptr) {
            const char* type_name;
            uint64_t type_length;
            TypeNameOf(target, type_name, type_length);
            LogMessage(false, "qzfile_properties", "WARNING:  property '%s' is not a member of type '%s'  hash=%u.\n",
                       qzlogargs()
                           .AddUnits(t_.Data() + name_b, name_e - name_b)
                           .AddBytes(type_name, type_length)
                           .AddUInt(qzstringhash::ComputeUnits(t_.Data() + name_b, name_e - name_b)));
            NoteUnknownKey(pos, name_b, name_e);
            return SkipToElementEnd(p, pos);
        }
        void* object = target.object;
        if (!property->IsComposite()) {
            if (!property->IsLink() && object != nullptr)
                ReadValue(*property, target, value_b, value_e);
            else if (!property->IsLink() && dry_)
                JudgeValue(*property, value_b, value_e);
            // A simple element ends at the '>' after its fields; a '<' met
            // first opens the next element, so this one has lost its '>'
            // (it would swallow the keys up to the next '>').
            uint64_t close = p;
            while (close < n_ && t_[close] != u'>' && t_[close] != u'<')
                ++close;
            return close < n_ && t_[close] == u'>' ? close + 1 : Unclosed(pos);
        }
        // Nests deeper than any real file are skipped whole.
        if ((object == nullptr && !dry_) || depth >= kMaxTextDepth)
            return SkipToElementEnd(p, pos);
        if (dry_)
            return CheckComposite(*property, p, pos, depth, type_b, type_e);

        const bool polymorphic = IsPolymorphic(*property);
        uint64_t k = 0;  // the element's place in its list or array
        if (property->IsList() && polymorphic) {
            return ReadBody(p, pos, [&](uint64_t at) {
                uint64_t tb, te, nb, ne;
                uint64_t q = Field(at + 1, tb, te);
                q = Field(q, nb, ne);
                const qzstring8u type_name = ReadTypeName(tb, te);
                if (type_name.IsEmpty())
                    return SkipElement(at);
                const qzproperty_pair element =
                    property->CreateElementByTypeName({target.type, object}, type_name, ReadTypeName(nb, ne), context_);
                if (element.object == nullptr)
                    return SkipElement(at);
                return InElement(property, k++,
                                 [&] { return ReadObject(PassFields(at + 1, 3), element, depth + 1, at); });
            });
        }
        if (property->IsList()) {
            property->Clear(object);
            return ReadBody(p, pos, [&](uint64_t at) {
                void* element = property->AddElement(object, &context_);
                if (element == nullptr)
                    return SkipElement(at);
                return InElement(property, k++, [&] {
                    return ReadObject(PassFields(at + 1, 3), {property->ValueType(), element}, depth + 1, at);
                });
            });
        }
        if (property->IsArray()) {
            return ReadBody(p, pos, [&](uint64_t at) {
                void* element = k < property->ElementCount(object) ? property->ElementAddress(object, k) : nullptr;
                if (element == nullptr) {
                    ++k;
                    return SkipElement(at);
                }
                return InElement(property, k++, [&] {
                    return ReadObject(PassFields(at + 1, 3), {property->ValueType(), element}, depth + 1, at);
                });
            });
        }
        if (property->IsPointer()) {
            qzproperty_pair pointee;
            if (polymorphic) {
                const qzstring8u type_name = ReadTypeName(type_b, type_e);
                if (!type_name.IsEmpty())
                    pointee = property->CreatePointeeByTypeName(object, type_name, context_);
            } else {
                pointee = property->CreatePointee(object, context_);
            }
            if (pointee.object == nullptr)
                return SkipToElementEnd(p, pos);
            return ReadObject(p, pointee, depth + 1, pos);
        }
        void* value = property->ValueAddress(object);
        if (value == nullptr)
            return SkipToElementEnd(p, pos);
        return ReadObject(p, {property->ValueType(), value}, depth + 1, pos);
    }

    // ReadElement's walk over a composite element without an object: the
    // same path through the text as far as the types give it (an element
    // of a polymorphic list or pointer has no type before it is made, so
    // its keys are skipped, as unknown ones are).
    uint64_t CheckComposite(const qzproperty& property, uint64_t p, uint64_t pos, uint32_t depth, uint64_t type_b,
                            uint64_t type_e)
    {
        const bool polymorphic = IsPolymorphic(property);
        const qzproperty_type* type = polymorphic ? nullptr : property.ValueType();
        if (property.IsList() || property.IsArray()) {
            return ReadBody(p, pos, [&](uint64_t at) {
                if (polymorphic) {
                    uint64_t tb, te;
                    Field(at + 1, tb, te);
                    if (ReadTypeName(tb, te).IsEmpty())
                        return SkipElement(at);
                }
                return ReadObject(PassFields(at + 1, 3), {type, nullptr}, depth + 1, at);
            });
        }
        if (property.IsPointer() && polymorphic && ReadTypeName(type_b, type_e).IsEmpty())
            return SkipToElementEnd(p, pos);
        return ReadObject(p, {type, nullptr}, depth + 1, pos);
    }

    // The dry reader's look at a simple value: the first one that does not
    // read as its kind is kept.
    void JudgeValue(const qzproperty& property, uint64_t value_b, uint64_t value_e)
    {
        if (!judge_ || unreadable_.property != nullptr)
            return;
        value_fault fault;
        if (ValueReadsWhole(property, Units(value_b, value_e), fault))
            return;
        unreadable_.at = value_b;
        unreadable_.property = &property;
        unreadable_.fault = std::move(fault);
    }

    // A simple value, read by its kind; a value that does not read as
    // written is read all the same and said once, naming the file, then
    // where it is.
    void ReadValue(const qzproperty& property, qzproperty_pair target, uint64_t value_b, uint64_t value_e)
    {
        const qzstring value = Units(value_b, value_e);
        property.ReadText(target.object, value);
        value_fault fault;
        if (!judge_ || ValueReadsWhole(property, value, fault))
            return;
        const char* type_name;
        uint64_t type_length;
        TypeNameOf(target, type_name, type_length);
        const qzhashedname& name = property.Name();
        qzlogargs args;
        args.AddBytes(name.text, name.length).AddBytes(type_name, type_length).AddPath(file_);
        if (fault.element) {
            args.AddUInt(fault.index).AddString(fault.text).AddText(fault.kind).AddString(fault.taken);
            LogMessage(false, "qzfile_properties",
                       "WARNING:  property '%s' of type '%s' in '%s': element %u '%s' is not valid as %s, taken as "
                       "'%s'.\n",
                       args);
        } else {
            args.AddString(fault.text).AddText(fault.kind).AddString(fault.taken);
            LogMessage(false, "qzfile_properties",
                       "WARNING:  property '%s' of type '%s' in '%s': '%s' is not valid as %s, taken as '%s'.\n", args);
        }
        qz2file_key_note note;
        note.unreadable = true;
        note.name = qzstring(name.length, name.text);
        note.value = fault.text;
        note.kind = fault.kind;
        note.line = LineAt(value_b);
        note.within = within_;
        if (key_lines_) {
            LogMessage(false, "qzfile_properties", "(file '%s' line %u: value '%s' of key '%s' cannot be read)\n",
                       qzlogargs().AddPath(file_).AddUInt(note.line).AddString(note.value).AddString(note.name));
        }
        notes_.push_back(std::move(note));
    }

    // "[name][value]" inside a body.
    uint64_t ReadPair(uint64_t pos, qzproperty_pair target)
    {
        const uint64_t name_e = Find(pos + 1, u']');
        uint64_t value_b, value_e;
        const uint64_t p = Field(name_e < n_ ? name_e + 1 : n_, value_b, value_e);
        const uint64_t name_b = pos + 1;
        const qzproperty* property = Lookup(target, name_b, name_e);
        if (property != nullptr && dry_) {
            if (!property->IsComposite() && !property->IsLink())
                JudgeValue(*property, value_b, value_e);
            return p;
        }
        if (property == nullptr) {
            if (dry_)
                return p;
            const char* type_name;
            uint64_t type_length;
            TypeNameOf(target, type_name, type_length);
            LogMessage(false, "qzfile_properties", "WARNING:  property '%s' is not a member of type '%s'.\n",
                       qzlogargs().AddUnits(t_.Data() + name_b, name_e - name_b).AddBytes(type_name, type_length));
            NoteUnknownKey(pos, name_b, name_e);
        } else if (!property->IsComposite() && !property->IsLink() && target.object != nullptr) {
            ReadValue(*property, target, value_b, value_e);
        }
        return p;
    }

    // A key that the record read lacks, its element at `pos`.
    void NoteUnknownKey(uint64_t pos, uint64_t name_b, uint64_t name_e)
    {
        qz2file_key_note key;
        key.name = Units(name_b, name_e);
        key.line = LineAt(pos);
        key.within = within_;
        if (key_lines_) {
            LogMessage(false, "qzfile_properties", "(file '%s' line %u: key '%s' is not known)\n",
                       qzlogargs().AddPath(file_).AddUInt(key.line).AddString(key.name));
        }
        notes_.push_back(std::move(key));
    }

    // Reads one list element as `read` does, with the element's place kept
    // for the keys met inside it.
    template <typename F>
    uint64_t InElement(const qzproperty* list, uint64_t index, F&& read)
    {
        within_.emplace_back(list, index);
        const uint64_t end = read();
        within_.pop_back();
        return end;
    }

    const qzstring& t_;
    const uint64_t n_;
    const std::vector<uint64_t>& crlf_;  // where each CR LF of the file's text begins
    const qzpath& file_;
    qz2file_load_context& context_;
    std::vector<qz2file_key_note>& notes_;
    const bool key_lines_;
    const bool judge_;
    const bool dry_;
    uint64_t unclosed_ = kClosed;
    unreadable_value unreadable_;
    std::vector<std::pair<const qzproperty*, uint64_t>> within_;
    uint64_t line_pos_ = 0;
    uint64_t line_ = 1;
};

// CR becomes LF and TAB a blank everywhere; lines whose first non-blank
// units are "//" become blanks.
void PrepareText(qzstring& text)
{
    const uint64_t n = text.Length();
    for (char16_t& u : text) {
        if (u == u'\r')
            u = kLf;
        if (u == u'\t')
            u = u' ';
    }
    uint64_t i = 0;
    while (i + 1 < n) {
        while (i < n && (text[i] == kLf || text[i] == u' '))
            ++i;
        if (i + 1 < n && text[i] == u'/' && text[i + 1] == u'/') {
            while (i < n && text[i] != kLf)
                text[i++] = u' ';
        } else {
            while (i < n && text[i] != kLf)
                ++i;
        }
    }
}

}  // namespace

void qz2file::WriteText(qzstring& text, qzproperty_pair root)
{
    text.Append("<[file][][]\n    <[");
    if (root.type != nullptr)
        AppendName(text, root.type->Name());
    text.Append("][][]\n");
    WriteTextProperties(text, root, 8);
    text.Append("    >\n>\n");
}

bool qz2file::SaveText(const qzpath& file_path, qzproperty_pair root)
{
    qzstring text;
    text.Reserve(kTextReserve);
    WriteText(text, root);
    vecn<uint8_t> utf8;
    if (text.ToUtf8(utf8) != 0)
        return false;
    if (file_path.IsEmpty())
        return false;
    return qzsysfile::WriteFile(file_path, utf8);
}

bool qz2file::ReadText(qzproperty_pair root, qz2file_load_context& context)
{
    const qzpath& message_path = context.message_path != nullptr ? *context.message_path : path;
    qzstring text = DecodeTextFile(message_path, bytes.Data(), bytes.Count());
    std::vector<uint64_t> crlf;
    for (uint64_t i = 0; i + 1 < text.Length(); ++i) {
        if (text[i] == u'\r' && text[i + 1] == u'\n')
            crlf.push_back(i);
    }
    PrepareText(text);
    // A text that would be refused for a value is judged by the first walk,
    // one whose values are taken by the reading one.
    const bool refuse = unreadable_values == qzunreadable_values::kRefuse;
    text_reader reader(text, crlf, message_path, context, key_notes, key_lines, !refuse, false);
    const uint64_t n = text.Length();
    uint64_t pos = reader.Find(0, u'[');
    if (pos >= n)
        return TakesRoot(message_path, root);
    pos = reader.PassFields(pos, 3);
    pos = reader.Find(pos, u'<');
    if (pos >= n)
        return TakesRoot(message_path, root);
    // The root line's three fields; its type is not compared with the root's
    // here, only kept for the caller (see RootTypeIs).
    const uint64_t root_open = pos;
    const uint64_t type_open = reader.Find(pos, u'[');
    int fields = 0;
    for (; fields < 3 && pos < n; ++fields) {
        pos = reader.Find(pos, u']');
        if (pos >= n)
            break;
        if (fields == 0 && type_open < pos)
            root_type_name = qzstring(pos - type_open - 1, text.Data() + type_open + 1);
        ++pos;
    }
    root_read = fields == 3;
    root_text = true;
    if (!TakesRoot(message_path, root))
        return false;
    // A text that ends inside a record (a file cut short) would fill the
    // root with its first part and pass for the whole: it is refused,
    // naming the line where the innermost open record begins, and a first
    // walk without the object finds it before anything is read, so that a
    // refused load leaves the root as it was. The file's own record must
    // close after the root's too: a '>' lost inside the root makes the root
    // end at the file's '>' instead. What follows the file's '>' is not
    // read.
    const auto closed = [&](text_reader& walk, qzproperty_pair target) {
        const uint64_t root_end = walk.ReadObject(pos, target, 0, root_open);
        if (walk.Find(root_end, u'>') >= n)
            walk.Unclosed(walk.Find(0, u'<'));
        if (walk.UnclosedAt() == text_reader::kClosed)
            return true;
        LogUnclosedRecord(message_path, walk.LineAt(walk.UnclosedAt()));
        return false;
    };
    // The same first walk finds a value that does not read as its kind, for
    // a load that refuses such a text.
    std::vector<qz2file_key_note> no_notes;
    text_reader check(text, crlf, message_path, context, no_notes, false, refuse, true);
    if (!closed(check, {root.type, nullptr}))
        return false;
    const unreadable_value& unreadable = check.FirstUnreadable();
    if (unreadable.property != nullptr) {
        const qzhashedname& name = unreadable.property->Name();
        LogMessage(true, "qzfile_properties",
                   "error loading file '%s': the value '%s' of key '%s' on line %u does not read as %s\n",
                   qzlogargs()
                       .AddPath(message_path)
                       .AddString(unreadable.fault.text)
                       .AddBytes(name.text, name.length)
                       .AddUInt(check.LineAt(unreadable.at))
                       .AddText(unreadable.fault.kind));
        return false;
    }
    if (!closed(reader, root))
        return false;
    // No kind of this system is a link, so links never wait for a second pass;
    // a context that reports pending links only gets its status set.
    if (context.pending_links != 0 && (!context.continue_callback || !context.continue_callback())) {
        context.status = qzstring8u("middle");
    }
    return true;
}
