// Text property files: the written layout and the forgiving reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "property/qz2file.h"
#include "property/qzregister.h"
#include "tests/support/propfiles_support.h"

using namespace pftest;

// A small record with an id and a name. pf_text_outer holds one directly and keeps a list of them,
// so the text reader and writer are tested on nested records and on records inside list elements.
struct pf_text_inner {
    int32_t id = 0;
    qzstring8u name;
    static const qzproperty_type& GetTypeDescriptor();
};
// The names given to qzfield are the keys that text lines must match. The type name
// "pf_text_inner" is what the writer puts in the type field of the inner and element lines of
// kGolden.
QZ_TYPE_DESCRIPTOR(pf_text_inner, "pf_text_inner", qzfield("id", &self::id), qzfield("name", &self::name))

struct pf_text_outer {
    uint32_t count = 0;
    pf_text_inner inner;
    // Written as one block whose type field is "list_pf_text_inner", with one element line per
    // entry. Loading such a block replaces the list rather than adding to it.
    vecn<pf_text_inner> list;
    qzstring8u label;
    static const qzproperty_type& GetTypeDescriptor();
};
// The field order here (count, inner, list, label) is the order in which the lines appear inside
// the root block of kGolden.
QZ_TYPE_DESCRIPTOR(pf_text_outer, "pf_text_outer", qzfield("count", &self::count), qzfield("inner", &self::inner),
                   qzfield("list", &self::list), qzfield("label", &self::label))

namespace {

// The exact bytes SaveText must produce for GoldenRecord(). Each line holds a type, a name and a
// value. Each depth indents four spaces, and every block is wrapped in a "file" element. Element
// lines take the index as their value, an empty string is written as empty brackets, and the "//"
// inside the label stays part of the value.
const char kGolden[] = "<[file][][]\n"
                       "    <[pf_text_outer][][]\n"
                       "        <[uint32][count][7]>\n"
                       "        <[pf_text_inner][inner][]\n"
                       "            <[int32][id][-1]>\n"
                       "            <[string8u][name][in]>\n"
                       "        >\n"
                       "        <[list_pf_text_inner][list][]\n"
                       "            <[pf_text_inner][element][0]\n"
                       "                <[int32][id][2]>\n"
                       "                <[string8u][name][b]>\n"
                       "            >\n"
                       "            <[pf_text_inner][element][1]\n"
                       "                <[int32][id][3]>\n"
                       "                <[string8u][name][]>\n"
                       "            >\n"
                       "        >\n"
                       "        <[string8u][label][x // y]>\n"
                       "    >\n"
                       ">\n";

// Builds the record that kGolden describes. The second list element only gets its id, so its name
// stays empty and is written as "[name][]".
pf_text_outer GoldenRecord()
{
    pf_text_outer o;
    o.count = 7;
    o.inner.id = -1;
    o.inner.name = qzstring8u("in");
    pf_text_inner& a = o.list.Emplace();
    a.id = 2;
    a.name = qzstring8u("b");
    o.list.Emplace().id = 3;
    o.label = qzstring8u("x // y");
    return o;
}

// Each test gets its own fresh log file, so the warnings and errors it looks for come only from
// its own loads.
class TextFile : public ::testing::Test {
 protected:
    void SetUp() override { log_ = qztest::UseFreshLogFile("propfiles_text"); }
    std::string Log() const
    {
        const std::string text = qztest::ReadText(log_);
        // ReadText reports "<missing>" when no log file was written. Mapping that to an empty
        // string lets the tests compare against "" when nothing was logged.
        return text == "<missing>" ? std::string() : text;
    }
    std::string log_;
};

// Copies with begin/end, so embedded zero bytes stay in the buffer. The zero-byte case relies on
// this.
std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Saving must give kGolden byte for byte, and loading kGolden and writing it again must give the
// same bytes.
TEST_F(TextFile, WritesTheGoldenLayout)
{
    pf_text_outer o = GoldenRecord();
    const std::string dir = qztest::MakeTempDir("propfiles_text_out");
    ASSERT_TRUE(qz2file::SaveText(Path(dir + "/o.txt"), Root(o)));
    std::vector<uint8_t> written;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/o.txt", written));
    EXPECT_EQ(std::string(written.begin(), written.end()), kGolden);
    std::filesystem::remove_all(dir);

    // Three elements go in before the load, but kGolden has two. Getting kGolden back on the
    // rewrite shows that the list block replaced the old contents rather than merging with them.
    pf_text_outer back;
    back.list.Emplace();
    back.list.Emplace();
    back.list.Emplace();
    ASSERT_TRUE(Load(Bytes(kGolden), back));
    qzstring again;
    qz2file::WriteText(again, Root(back));
    EXPECT_EQ(qzproptest::Narrow(again), kGolden);
}

TEST_F(TextFile, ReaderAcceptsWhatPeopleWrite)
{
    // Each row gives the text and the count, inner id and label that a fresh pf_text_outer must
    // hold afterwards. A field the text does not set keeps its default of 0 or "".
    struct row {
        const char* name;
        std::string text;
        uint32_t count;
        int32_t inner_id;
        std::string label;
    };
    // The UTF-8 byte-order mark. The first row expects the reader to skip it before the "file"
    // line.
    const std::string bom = "\xEF\xBB\xBF";
    // What the rows show: a tab in a value reads as a space, giving "a b". A line starting with
    // "//" is skipped, even inside a block, but "//" within a value is kept. The short
    // "[count][11]" form needs no type. The type field is ignored, so float64 still fills count. A
    // value ends at its first ']'. A missing root loads with nothing set. An unknown block is
    // skipped together with everything nested in it, including its own count line.
    const row rows[] = {
        {"byte-order mark", bom + "<[file][][]\n<[x][][]\n<[uint32][count][5]>\n>\n>\n", 5, 0, ""},
        {"CR LF and TAB",
         "<[file][][]\r\n\t<[x][][]\r\n\t\t<[uint32][count][6]>\r\n<[string8u][label][a\tb]>\r\n>\r\n>", 6, 0, "a b"},
        {"comment lines, also in a block",
         "<[file][][]\n<[x][][]\n  // <[uint32][count][9]>\n<[pf_text_inner][inner][]\n // <[int32][id][4]>\n"
         "<[int32][id][8]>\n>\n<[string8u][label][keep // this]>\n>\n>\n",
         0, 8, "keep // this"},
        {"short pairs", "<[file][][]\n<[x][][]\n[count][11]\n<[pf_text_inner][inner][]\n[id][12]\n>\n>\n>\n", 11, 12,
         ""},
        {"wrong type field", "<[file][][]\n<[x][][]\n<[float64][count][13]>\n>\n>\n", 13, 0, ""},
        {"value cut at ']'", "<[file][][]\n<[x][][]\n<[string8u][label][a]b]>\n<[uint32][count][3]>\n>\n>\n", 3, 0,
         "a"},
        {"no root element", "<[file][][]\n", 0, 0, ""},
        {"unknown block skipped whole",
         "<[file][][]\n<[x][][]\n<[thing][nothing][]\n<[a][count][1]>\n<[b][deeper][]\n<[c][d][]>\n>\n>\n"
         "<[uint32][count][21]>\n>\n>\n",
         21, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pf_text_outer o;
        // Every row must load successfully. Being forgiving means these texts are accepted, not
        // refused.
        ASSERT_TRUE(Load(Bytes(r.text), o));
        EXPECT_EQ(o.count, r.count);
        EXPECT_EQ(o.inner.id, r.inner_id);
        EXPECT_EQ(qzproptest::Str(o.label), r.label);
    }
}

// An unknown key produces a warning and reading goes on, so the count line after it is still
// applied.
TEST_F(TextFile, UnknownNamesAreReportedAndReadingGoesOn)
{
    pf_text_outer o;
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[uint32][nope][1]>\n[other][2]\n<[uint32][count][4]>\n>\n>\n"), o));
    EXPECT_EQ(o.count, 4u);
    // The full three-field form adds the name's hash to its warning. The short pair form, as the
    // second expectation shows, has no hash.
    const std::string hash = std::to_string(qzstringhash("nope").value);
    EXPECT_NE(Log().find("WARNING:  property 'nope' is not a member of type 'pf_text_outer'  hash=" + hash + ".\n"),
              std::string::npos);
    EXPECT_NE(Log().find("WARNING:  property 'other' is not a member of type 'pf_text_outer'.\n"), std::string::npos);
}

TEST_F(TextFile, ListBlocksReplaceTheList)
{
    // Starts from GoldenRecord's two elements. An empty list block must then clear them, leaving
    // zero.
    pf_text_outer o = GoldenRecord();
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[list_pf_text_inner][list][]\n>\n>\n>\n"), o));
    EXPECT_EQ(o.list.Count(), 0u);
    // Index fields play no part: each element line makes one element, in file order.
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[l][list][]\n<[a][b][5]\n<[int32][id][1]>\n>\n"
                           "<[a][b][5]\n<[int32][id][2]>\n>\n>\n>\n>\n"),
                     o));
    // The list, type and element names in that text ("l", "a", "b") are not checked, and both
    // elements carry index 5. Still, two elements come back with ids 1 and 2.
    ASSERT_EQ(o.list.Count(), 2u);
    EXPECT_EQ(o.list[0].id, 1);
    EXPECT_EQ(o.list[1].id, 2);
}

TEST_F(TextFile, IllFormedUtf8IsReadByteForByte)
{
    pf_text_outer o;
    // The 0xE9 byte alone is not valid UTF-8, yet it comes back unchanged in the label.
    const std::string latin1 = "<[file][][]\n<[x][][]\n<[string8u][label][caf\xE9]>\n>\n>\n";
    ASSERT_TRUE(Load(Bytes(latin1), o));
    EXPECT_EQ(qzproptest::Str(o.label), "caf\xE9");
    // A zero byte ends the 8-bit text, inside its records: the file is
    // refused as one cut short, and the record stays as it was.
    pf_text_outer cut;
    std::string with_zero = "<[file][][]\n<[x][][]\n<[uint32][count][2]>\xE9";
    // Added with push_back because appending a char pointer stops at the first zero byte, so the
    // zero would never reach the text.
    with_zero.push_back('\0');
    with_zero += "<[string8u][label][z]>\n>\n>\n";
    ASSERT_FALSE(Load(Bytes(with_zero), cut));
    // The count line comes before the zero byte and is well formed, yet count stays at its
    // default.
    EXPECT_EQ(cut.count, pf_text_outer().count);
    EXPECT_EQ(qzproptest::Str(cut.label), "");
}

TEST_F(TextFile, UnbalancedAndDeepTextStaysInside)
{
    // 5000 nested inner blocks are opened and none is closed. The text ends inside the innermost
    // one, and the load must refuse it.
    std::string deep = "<[file][][]\n<[x][][]\n";
    for (int i = 0; i < 5000; ++i)
        deep += "<[pf_text_inner][inner][]\n";
    const std::string cases[] = {
        "<[file][][]\n<[x][][]\n<[uint32][count][5",
        "<[file][][]\n<[x][",
        "<[file][][]\n<[x][][]\n<[list_pf_text_inner][list][]\n<[a][b][",
        "<[file][][]\n<[x][][]\n[count]",
        deep,
    };
    // Each ends inside a record: refused, without reading outside the text.
    for (const std::string& text : cases) {
        pf_text_outer o;
        EXPECT_FALSE(Load(Bytes(text), o));
    }
}

}  // namespace

namespace {

// Whether a text held the root record: only text that opens the root
// element with its three fields does, whatever follows. The root line's type
// field is kept as written, and only a field that names the root's own type
// makes it that record: a lost root line lets the next line stand in.
TEST_F(TextFile, TellsWhetherTheRootRecordWasThere)
{
    // Each row gives a text, whether the root record counts as read, and the root type name
    // expected to be recorded, kept exactly as written.
    struct row {
        const char* text;
        bool root;
        const char* type;
    } rows[] = {
        {"<[file][][]\n<[x][][]\n>\n>\n", true, "x"},
        {"<[file][][]\n<[x][][]", true, "x"},
        {"<[file][][]\n<[x][][]\n<[uint32][count][5", true, "x"},
        {"<[file][][]\n<[pf_text_outer][][]\n>\n>\n", true, "pf_text_outer"},
        {"<[file][][]\n<[pf_text_outer][whatever][7]\n>\n>\n", true, "pf_text_outer"},
        {"<[file][][]\n<[ pf_text_outer][][]\n>\n>\n", true, " pf_text_outer"},
        {"<[file][][]\n<[PF_TEXT_OUTER][][]\n>\n>\n", true, "PF_TEXT_OUTER"},
        {"<[file][][]\n<[uint32][count][5]>\n<[string8u][label][l]>\n>\n>\n", true, "uint32"},
        {"<[file][][]\n<[][][]\n>\n>\n", true, ""},
        {"", false, ""},
        {"just words", false, ""},
        {"<[file][][]\n", false, ""},
        {"<[file][][]\n<[x][", false, "x"},
        {"<[file][\x01\x02<<>>", false, ""},
        {"<[<[<[<[<[<[<[<[<[<[<[<[", false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        vecn<uint8_t> bytes;
        // The length comes from char_traits, so the empty literal gives zero bytes and the rows
        // with control bytes keep every byte up to the terminator.
        bytes.Append(reinterpret_cast<const uint8_t*>(r.text), std::char_traits<char>::length(r.text));
        pf_text_outer o;
        qz2file file;
        // The result of the load is not checked here. root_read and root_type_name are set from
        // what was parsed even when the load fails: "<[x][" records "x" but does not count as
        // read.
        file.LoadFromMemory(bytes, qzpath("t.txt"), Root(o), qzstring8u());
        EXPECT_EQ(file.root_read, r.root);
        EXPECT_TRUE(file.root_type_name.EqualsLiteral(r.type));
        // Only an exact match on the recorded name counts. " pf_text_outer" with a space and
        // "PF_TEXT_OUTER" in capitals are read as roots, yet RootTypeIs is false for them.
        EXPECT_EQ(file.RootTypeIs(pf_text_outer::GetTypeDescriptor()),
                  r.root && std::string_view(r.type) == "pf_text_outer");
        // No row names pf_text_inner, so this holds in every row.
        EXPECT_FALSE(file.RootTypeIs(pf_text_inner::GetTypeDescriptor()));
    }
}

}  // namespace

// One field per scalar kind, plus a list and a string, so each kind's text parsing can be checked.
struct pf_text_values {
    bool flag = false;
    uint8_t small = 0;
    uint32_t count = 0;
    int32_t delta = 0;
    int64_t big = 0;
    uint64_t huge = 0;
    float ratio = 0;
    double scale = 0;
    vecn<uint32_t> sizes;
    qzstring8u label;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_text_values, "pf_text_values", qzfield("flag", &self::flag), qzfield("small", &self::small),
                   qzfield("count", &self::count), qzfield("delta", &self::delta), qzfield("big", &self::big),
                   qzfield("huge", &self::huge), qzfield("ratio", &self::ratio), qzfield("scale", &self::scale),
                   qzfield("sizes", &self::sizes), qzfield("label", &self::label))

namespace {

// Finds the property by name in the descriptor and writes its current value as text, so the tests
// compare values in the same form the writer uses. For example, the list of sizes is written "1 2
// 3 " with a trailing space. Returns "<no property>" when no property has that name.
std::string ValueText(const pf_text_values& o, const char* name)
{
    const qzproperty_list& properties = pf_text_values::GetTypeDescriptor().Properties();
    for (uint64_t i = 0; i < properties.Count(); ++i) {
        if (properties[i]->Name().View() == name) {
            qzstring text;
            properties[i]->WriteText(text, &o);
            return qzproptest::Narrow(text);
        }
    }
    return "<no property>";
}

// A bool or number that does not read as written is, for a load that takes
// such values, read as before and reported once with the file, the
// property, the text and what was taken, then the line that says where.
TEST_F(TextFile, ValuesThatDoNotReadAsWrittenAreReported)
{
    struct row {
        // The kind is put in the line's type field, and it is also the kind named in the expected
        // warning: "is not valid as <kind>".
        const char* kind;
        const char* name;
        std::string text;
        std::string taken;
        bool reported;
    };
    // Worked cases: "300" into uint8 is taken as 44, which is 300 minus 256. "-1" into uint32
    // becomes 4294967295, and "4294967296" becomes 0. int32 "2147483648" becomes -2147483648. The
    // 64-bit values out of range are held at the largest value instead. For bools, "TRUE",
    // "False", "0" and a trailing space are accepted, but "1" and a leading space are not. "0x10"
    // reads as 0, so hex is not parsed.
    const row rows[] = {
        {"bool", "flag", "true", "true", false},
        {"bool", "flag", "TRUE", "true", false},
        {"bool", "flag", "False", "false", false},
        {"bool", "flag", "0", "false", false},
        {"bool", "flag", "true ", "true", false},
        {"bool", "flag", "1", "false", true},
        {"bool", "flag", "ture", "false", true},
        {"bool", "flag", "yes", "false", true},
        {"bool", "flag", "", "false", true},
        {"bool", "flag", " true", "false", true},
        {"bool", "flag", "truex", "true", true},
        {"uint32", "count", "100", "100", false},
        {"uint32", "count", " 100 ", "100", false},
        {"uint32", "count", "+7", "7", false},
        {"uint32", "count", "4294967295", "4294967295", false},
        {"uint32", "count", "12abc", "12", true},
        {"uint32", "count", "abc", "0", true},
        {"uint32", "count", "", "0", true},
        {"uint32", "count", "1.5", "1", true},
        {"uint32", "count", "0x10", "0", true},
        {"uint32", "count", "1 2", "1", true},
        {"uint32", "count", "-1", "4294967295", true},
        {"uint32", "count", "4294967296", "0", true},
        {"uint8", "small", "255", "255", false},
        {"uint8", "small", "300", "44", true},
        {"int32", "delta", "-5", "-5", false},
        {"int32", "delta", "-5x", "-5", true},
        {"int32", "delta", "2147483648", "-2147483648", true},
        {"int64", "big", "-9223372036854775808", "-9223372036854775808", false},
        {"int64", "big", "9223372036854775808", "9223372036854775807", true},
        {"uint64", "huge", "18446744073709551615", "18446744073709551615", false},
        {"uint64", "huge", "18446744073709551616", "18446744073709551615", true},
        {"float32", "ratio", "1.5", "1.5", false},
        {"float32", "ratio", "1e3", "1000", false},
        {"float32", "ratio", "-0.25", "-0.25", false},
        {"float32", "ratio", "1,5", "1", true},
        {"float32", "ratio", "2.5f", "2.5", true},
        {"float32", "ratio", "", "0", true},
        {"float64", "scale", "0.125", "0.125", false},
        {"float64", "scale", "x", "0", true},
        {"float64", "scale", "3 m", "3", true},
        // Lists and strings are not judged.
        {"list_uint32", "sizes", "1 2 3", "1 2 3 ", false},
        {"string8u", "label", "12abc", "12abc", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " '" + r.text + "'");
        // A fresh log for every row, so the single-line and no-warning checks see only this row's
        // load.
        log_ = qztest::UseFreshLogFile("propfiles_text_values");
        const std::string text = std::string("<[file][][]\n<[pf_text_values][][]\n<[") + r.kind + "][" + r.name + "][" +
                                 r.text + "]>\n>\n>\n";
        pf_text_values o;
        qz2file file;
        // kTake makes the load keep the partially read value and succeed. Without it, a load is
        // refused on such a value, as the later tests show.
        file.unreadable_values = qzunreadable_values::kTake;
        // "content/t.qzc" is only a name here. It appears in the messages, and the text is read
        // from memory.
        ASSERT_TRUE(file.LoadFromMemory(ToVecn(Bytes(text)), qzpath("content/t.qzc"), Root(o), qzstring8u()));
        EXPECT_EQ(ValueText(o, r.name), r.taken);
        const std::string line = std::string("WARNING:  property '") + r.name +
                                 "' of type 'pf_text_values' in 'content/t.qzc': '" + r.text + "' is not valid as " +
                                 r.kind + ", taken as '" + r.taken + "'.\n";
        const std::string where =
            "(file 'content/t.qzc' line 3: value '" + r.text + "' of key '" + r.name + "' cannot be read)\n";
        if (r.reported) {
            EXPECT_NE(Log().find(line), std::string::npos) << Log();
            // Searching again from one past the first match must find no second "WARNING:
            // property '" line, so the value is reported once.
            EXPECT_EQ(Log().find("WARNING:  property '", Log().find(line) + 1), std::string::npos) << "one line";
            EXPECT_NE(Log().find(where, Log().find(line)), std::string::npos) << Log();
            ASSERT_EQ(file.key_notes.size(), 1u);
            EXPECT_TRUE(file.key_notes[0].unreadable);
            EXPECT_EQ(file.key_notes[0].line, 3u);
        } else {
            // A value that reads as written gives no warning, no place line and no entry in
            // key_notes.
            EXPECT_EQ(Log().find("WARNING"), std::string::npos) << Log();
            EXPECT_EQ(Log().find("cannot be read"), std::string::npos) << Log();
            EXPECT_TRUE(file.key_notes.empty());
        }
    }
}

// The short pair form and a file on disk report the same way; the other
// properties of the record are still read.
TEST_F(TextFile, MisreadValuesNameTheFileOnDisk)
{
    const std::string dir = qztest::MakeTempDir("propfiles_text_misread");
    const std::string path = dir + "/config.qzc";
    const std::string text = "<[file][][]\n<[pf_text_values][][]\n[flag][ture]\n<[uint32][count][64px]>\n"
                             "<[float32][ratio][0.5]>\n>\n>\n";
    // Binary mode keeps each "\n" as written, so the line numbers in the messages match the
    // string.
    std::ofstream(path, std::ios::binary) << text;
    pf_text_values o;
    qz2file file;
    file.unreadable_values = qzunreadable_values::kTake;
    ASSERT_TRUE(file.LoadFile(Path(path), Root(o), qzstring8u()));
    // "ture" is taken as false, and "64px" as 64, the digits before the first non-digit.
    EXPECT_FALSE(o.flag);
    EXPECT_EQ(o.count, 64u);
    EXPECT_EQ(o.ratio, 0.5f);
    EXPECT_NE(Log().find("WARNING:  property 'flag' of type 'pf_text_values' in '" + path +
                         "': 'ture' is not valid as bool, taken as 'false'.\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("WARNING:  property 'count' of type 'pf_text_values' in '" + path +
                         "': '64px' is not valid as uint32, taken as '64'.\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("(file '" + path + "' line 3: value 'ture' of key 'flag' cannot be read)\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("(file '" + path + "' line 4: value '64px' of key 'count' cannot be read)\n"),
              std::string::npos)
        << Log();
    // A value that reads as written is not named anywhere in the log.
    EXPECT_EQ(Log().find("'ratio'"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace

// Vector, matrix and list fields, whose text holds several numbers on one line.
struct pf_text_shapes {
    qzvector3d position;
    qzvector2f cone;
    qzmatrix4d matrix;
    vecn<uint32_t> indices;
    vecn<double> values;
    vecn<qzvector3f> points;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_text_shapes, "pf_text_shapes", qzfield("position", &self::position), qzfield("cone", &self::cone),
                   qzfield("matrix", &self::matrix), qzfield("indices", &self::indices),
                   qzfield("values", &self::values), qzfield("points", &self::points))

namespace {

// Vectors, matrices and the elements of lists are numbers too: a component
// or element that is no number ("8,30" reads as 8 and 0) or one component
// too many is reported as a number is, the list's by the element alone; a
// load that refuses such values names it and its line.
TEST_F(TextFile, ComponentsAndElementsThatDoNotReadAsWritten)
{
    struct row {
        const char* kind;
        const char* name;
        std::string text;
        // Shown only when take is on. Without take, the kind is cut out of this text to build the
        // expected error line.
        std::string warning;  // after "in 'content/s.qzc': ", empty when the value reads as written
        // The text named in the place or error line. For a vector or matrix it is the whole value.
        // For a list it is just the bad element, and for a list of vectors it is that element
        // without its parentheses, as "4 5 x" shows.
        std::string value;    // the value named by the other lines
    } rows[] = {
        {"vector3_float64", "position", "8.30 47.05 0", "", ""},
        {"vector3_float64", "position", " 1 2 ", "", ""},  // the short form: z reads as 0
        {"vector3_float64", "position", "8,30 47,05 0",
         "'8,30 47,05 0' is not valid as vector3_float64, taken as '8 0 0'", "8,30 47,05 0"},
        {"vector3_float64", "position", "1 2 3 4", "'1 2 3 4' is not valid as vector3_float64, taken as '1 2 3'",
         "1 2 3 4"},
        {"vector3_float64", "position", "", "'' is not valid as vector3_float64, taken as '0 0 0'", ""},
        {"vector2_float32", "cone", "0.5;0.9", "'0.5;0.9' is not valid as vector2_float32, taken as '0.5 0'",
         "0.5;0.9"},
        {"matrix4_float64", "matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "", ""},
        {"matrix4_float64", "matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 l",
         "'1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 l' is not valid as matrix4_float64, taken as '1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 "
         "0'",
         "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 l"},
        {"list_uint32", "indices", "0 1 2", "", ""},
        {"list_uint32", "indices", "0 1 x 3", "element 2 'x' is not valid as uint32, taken as '0'", "x"},
        {"list_uint32", "indices", "0 -1", "element 1 '-1' is not valid as uint32, taken as '0'", "-1"},
        {"list_float64", "values", "1.5 2e3 -0", "", ""},
        {"list_float64", "values", "1.5 2,5", "element 1 '2,5' is not valid as float64, taken as '2'", "2,5"},
        {"list_vector3_float32", "points", "(1 2 3) (4 5 6)", "", ""},
        {"list_vector3_float32", "points", "(1 2 3) (4 5 x)",
         "element 1 '4 5 x' is not valid as vector3_float32, taken as '4 5 0'", "4 5 x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " '" + r.text + "'");
        const std::string text = std::string("<[file][][]\n<[pf_text_shapes][][]\n<[") + r.kind + "][" + r.name + "][" +
                                 r.text + "]>\n>\n>\n";
        // Each row is loaded twice. With kTake the load succeeds and warns. Without it, the load
        // fails unless every number reads as written.
        for (const bool take : {true, false}) {
            log_ = qztest::UseFreshLogFile("propfiles_text_shapes");
            pf_text_shapes o;
            qz2file file;
            if (take)
                file.unreadable_values = qzunreadable_values::kTake;
            const bool loaded =
                file.LoadFromMemory(ToVecn(Bytes(text)), qzpath("content/s.qzc"), Root(o), qzstring8u());
            EXPECT_EQ(loaded, take || r.warning.empty());
            if (r.warning.empty()) {
                // A value that reads as written leaves the log empty whether or not values are
                // taken.
                EXPECT_EQ(Log(), "");
                continue;
            }
            if (take) {
                EXPECT_NE(Log().find(std::string("WARNING:  property '") + r.name +
                                     "' of type 'pf_text_shapes' in 'content/s.qzc': " + r.warning + ".\n"),
                          std::string::npos)
                    << Log();
                EXPECT_NE(Log().find("(file 'content/s.qzc' line 3: value '" + r.value + "' of key '" + r.name +
                                     "' cannot be read)\n"),
                          std::string::npos)
                    << Log();
            } else {
                // 17 is the length of " is not valid as ". So for "element 2 'x' is not valid as
                // uint32, taken as '0'" the kind cut out is "uint32", the element's kind and not
                // the list's.
                const size_t as = r.warning.find(" is not valid as ") + 17;
                const std::string kind = r.warning.substr(as, r.warning.find(", taken") - as);
                EXPECT_NE(Log().find("ERROR:  error loading file 'content/s.qzc': the value '" + r.value +
                                     "' of key '" + r.name + "' on line 3 does not read as " + kind + "\n"),
                          std::string::npos)
                    << Log();
            }
        }
    }
}

// A load that refuses unreadable values (every load but those told to take
// them) fails on the first such value before anything is read, with one
// line naming the file, the value, the key, its line and its kind; no
// warning says a value was taken.
TEST_F(TextFile, AnUnreadableValueRefusesTheDocument)
{
    // The first value line is well formed. It sets small, a uint8, through a uint32 line. The
    // checks later that small and count are still 0 show that even lines before the bad value were
    // not applied.
    const std::string head = "<[file][][]\n<[pf_text_values][][]\n<[uint32][small][7]>\n";
    const std::string outer = "<[file][][]\n<[pf_text_outer][][]\n<[uint32][count][7]>\n";
    struct row {
        const char* name;
        std::string text;
        bool outer;
        bool compressed;
        std::string line;
    } rows[] = {
        {"an element", head + "<[bool][flag][ture]>\n>\n>\n", false, false,
         "the value 'ture' of key 'flag' on line 4 does not read as bool"},
        {"a short pair", head + "\n[count][twelve]\n>\n>\n", false, false,
         "the value 'twelve' of key 'count' on line 5 does not read as uint32"},
        {"the first of two, CR LF",
         "<[file][][]\r\n<[pf_text_values][][]\r\n<[float32][ratio][1,5]>\r\n"
         "<[uint32][count][64px]>\r\n>\r\n>\r\n",
         false, false, "the value '1,5' of key 'ratio' on line 3 does not read as float32"},
        {"in a list element",
         outer + "<[list_pf_text_inner][list][]\n<[pf_text_inner][element][0]\n<[int32][id][2]>\n>\n"
                 "<[pf_text_inner][element][1]\n<[int32][id][3x]>\n>\n>\n>\n>\n",
         true, false, "the value '3x' of key 'id' on line 9 does not read as int32"},
        {"in a record", outer + "<[pf_text_inner][inner][]\n\n<[int32][id][]>\n>\n>\n>\n", true, false,
         "the value '' of key 'id' on line 6 does not read as int32"},
        {"compressed text", head + "<[bool][flag][1]>\n>\n>\n", false, true,
         "the value '1' of key 'flag' on line 4 does not read as bool"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_ = qztest::UseFreshLogFile("propfiles_text_refused");
        vecn<uint8_t> bytes = ToVecn(Bytes(r.text));
        if (r.compressed) {
            vecn<uint8_t> packed;
            // Packs the text with MakeCompressed's mode 1. The error must still name the key and
            // line in the unpacked text.
            ASSERT_TRUE(qz2file::MakeCompressed(qzpath("p"), bytes, 1, qzstring8u(), packed));
            bytes = packed;
        }
        qz2file file;
        pf_text_values values;
        pf_text_outer o;
        // Only one of the two records is loaded in each row. The other stays default, so the
        // checks on both records below hold for whichever was not used.
        const bool loaded = r.outer ? file.LoadFromMemory(bytes, qzpath("in/hill.tsc"), Root(o), qzstring8u())
                                    : file.LoadFromMemory(bytes, qzpath("in/hill.tsc"), Root(values), qzstring8u());
        EXPECT_FALSE(loaded);
        EXPECT_EQ(values.small, 0u) << "the root is left as it was";
        EXPECT_EQ(o.count, 0u) << "the root is left as it was";
        EXPECT_TRUE(o.list.IsEmpty());
        EXPECT_NE(Log().find("ERROR:  error loading file 'in/hill.tsc': " + r.line + "\n"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("taken as"), std::string::npos) << Log();
        // Searching again after the first "ERROR" must find nothing, so the refusal is reported on
        // one line only.
        EXPECT_EQ(Log().find("ERROR", Log().find("ERROR") + 1), std::string::npos) << "one line";
    }
}

// Each key a record lacks is followed by the line naming the file and the
// line the key stands on; a caller that names them itself turns these lines
// off and finds every key, with its place in the lists, in key_notes.
TEST_F(TextFile, UnknownKeysAreNamedWithTheirFileAndLine)
{
    const std::string text = "<[file][][]\n<[pf_text_outer][][]\n<[uint32][nope][1]>\n[other][2]\n"
                             "<[list_pf_text_inner][list][]\n<[pf_text_inner][element][0]\n>\n"
                             "<[pf_text_inner][element][1]\n<[int32][idd][4]>\n>\n>\n"
                             "<[uint32][count][4]>\n>\n>\n";
    // The place lines expected when key_lines is on, in file order.
    const std::string lines[] = {
        "(file 'in/k.qzc' line 3: key 'nope' is not known)\n",
        "(file 'in/k.qzc' line 4: key 'other' is not known)\n",
        "(file 'in/k.qzc' line 9: key 'idd' is not known)\n",
    };
    // Every line end an editor may save counts one line: LF, CR LF, a lone
    // CR, and all three in one file.
    const auto with_ends = [&text](const std::vector<std::string>& ends) {
        // Builds a copy of the text with each line feed replaced by the next entry of ends, taken
        // in turn.
        std::string out;
        size_t k = 0;
        for (const char c : text)
            out += c == '\n' ? ends[k++ % ends.size()] : std::string(1, c);
        return out;
    };
    const std::vector<std::string> line_ends[] = {{"\n"}, {"\r\n"}, {"\r"}, {"\r\n", "\r", "\n"}};
    for (const std::vector<std::string>& ends : line_ends) {
        const std::string saved = with_ends(ends);
        for (const bool key_lines : {true, false}) {
            SCOPED_TRACE(std::string(key_lines ? "lines, ends " : "no lines, ends ") + std::to_string(ends.size()) +
                         "/" + std::to_string(ends[0].size()));
            log_ = qztest::UseFreshLogFile("propfiles_text_keys");
            pf_text_outer o;
            qz2file file;
            // With key_lines off, the "(file ... key ... is not known)" lines are not written.
            // key_notes is filled in either case.
            file.key_lines = key_lines;
            ASSERT_TRUE(file.LoadFromMemory(ToVecn(Bytes(saved)), qzpath("in/k.qzc"), Root(o), qzstring8u()));
            EXPECT_EQ(o.count, 4u);
            size_t after = 0;
            for (const std::string& line : lines) {
                const size_t at = Log().find(line);
                EXPECT_EQ(at != std::string::npos, key_lines) << Log();
                if (at != std::string::npos) {
                    // Each place line must come later in the log than the one before, and a "not a
                    // member" warning must stand before it.
                    EXPECT_GT(at, after) << "each after its warning, in file order";
                    EXPECT_NE(Log().rfind("is not a member of type", at), std::string::npos);
                    after = at;
                }
            }
            ASSERT_EQ(file.key_notes.size(), 3u);
            EXPECT_EQ(file.key_notes[2].line, 9u);
            EXPECT_FALSE(file.key_notes[2].unreadable);
            ASSERT_EQ(file.key_notes[2].within.size(), 1u);
            EXPECT_EQ(file.key_notes[2].within[0].first->Name().View(), "list");
            EXPECT_EQ(file.key_notes[2].within[0].second, 1u);
        }
    }
}

}  // namespace
