// Text property files: the written layout and the forgiving reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "property/qz2file.h"
#include "property/qzregister.h"
#include "tests/support/propfiles_support.h"

using namespace pftest;

struct pf_text_inner {
    int32_t id = 0;
    qzstring8u name;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_text_inner, "pf_text_inner", qzfield("id", &self::id), qzfield("name", &self::name))

struct pf_text_outer {
    uint32_t count = 0;
    pf_text_inner inner;
    vecn<pf_text_inner> list;
    qzstring8u label;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_text_outer, "pf_text_outer", qzfield("count", &self::count), qzfield("inner", &self::inner),
                   qzfield("list", &self::list), qzfield("label", &self::label))

namespace {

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

class TextFile : public ::testing::Test {
 protected:
    void SetUp() override { log_ = qztest::UseFreshLogFile("propfiles_text"); }
    std::string Log() const
    {
        const std::string text = qztest::ReadText(log_);
        return text == "<missing>" ? std::string() : text;
    }
    std::string log_;
};

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(TextFile, WritesTheGoldenLayout)
{
    pf_text_outer o = GoldenRecord();
    const std::string dir = qztest::MakeTempDir("propfiles_text_out");
    ASSERT_TRUE(qz2file::SaveText(Path(dir + "/o.txt"), Root(o)));
    std::vector<uint8_t> written;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/o.txt", written));
    EXPECT_EQ(std::string(written.begin(), written.end()), kGolden);
    std::filesystem::remove_all(dir);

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
    struct row {
        const char* name;
        std::string text;
        uint32_t count;
        int32_t inner_id;
        std::string label;
    };
    const std::string bom = "\xEF\xBB\xBF";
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
        ASSERT_TRUE(Load(Bytes(r.text), o));
        EXPECT_EQ(o.count, r.count);
        EXPECT_EQ(o.inner.id, r.inner_id);
        EXPECT_EQ(qzproptest::Str(o.label), r.label);
    }
}

TEST_F(TextFile, UnknownNamesAreReportedAndReadingGoesOn)
{
    pf_text_outer o;
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[uint32][nope][1]>\n[other][2]\n<[uint32][count][4]>\n>\n>\n"), o));
    EXPECT_EQ(o.count, 4u);
    const std::string hash = std::to_string(qzstringhash("nope").value);
    EXPECT_NE(Log().find("WARNING:  property 'nope' is not a member of type 'pf_text_outer'  hash=" + hash + ".\n"),
              std::string::npos);
    EXPECT_NE(Log().find("WARNING:  property 'other' is not a member of type 'pf_text_outer'.\n"), std::string::npos);
}

TEST_F(TextFile, ListBlocksReplaceTheList)
{
    pf_text_outer o = GoldenRecord();
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[list_pf_text_inner][list][]\n>\n>\n>\n"), o));
    EXPECT_EQ(o.list.Count(), 0u);
    // Index fields play no part: each element line makes one element, in file order.
    ASSERT_TRUE(Load(Bytes("<[file][][]\n<[x][][]\n<[l][list][]\n<[a][b][5]\n<[int32][id][1]>\n>\n"
                           "<[a][b][5]\n<[int32][id][2]>\n>\n>\n>\n>\n"),
                     o));
    ASSERT_EQ(o.list.Count(), 2u);
    EXPECT_EQ(o.list[0].id, 1);
    EXPECT_EQ(o.list[1].id, 2);
}

TEST_F(TextFile, IllFormedUtf8IsReadByteForByte)
{
    pf_text_outer o;
    const std::string latin1 = "<[file][][]\n<[x][][]\n<[string8u][label][caf\xE9]>\n>\n>\n";
    ASSERT_TRUE(Load(Bytes(latin1), o));
    EXPECT_EQ(qzproptest::Str(o.label), "caf\xE9");
    // A zero byte ends the 8-bit text.
    pf_text_outer cut;
    std::string with_zero = "<[file][][]\n<[x][][]\n<[uint32][count][2]>\xE9";
    with_zero.push_back('\0');
    with_zero += "<[string8u][label][z]>\n>\n>\n";
    ASSERT_TRUE(Load(Bytes(with_zero), cut));
    EXPECT_EQ(cut.count, 2u);
    EXPECT_EQ(qzproptest::Str(cut.label), "");
}

TEST_F(TextFile, UnbalancedAndDeepTextStaysInside)
{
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
    for (const std::string& text : cases) {
        pf_text_outer o;
        EXPECT_TRUE(Load(Bytes(text), o));
    }
}

}  // namespace

namespace {

// Whether a text held the root record: only text that opens the root
// element with its three fields does, whatever follows.
TEST_F(TextFile, TellsWhetherTheRootRecordWasThere)
{
    struct row {
        const char* text;
        bool root;
    } rows[] = {
        {"<[file][][]\n<[x][][]\n>\n>\n", true},
        {"<[file][][]\n<[x][][]", true},
        {"<[file][][]\n<[x][][]\n<[uint32][count][5", true},
        {"", false},
        {"just words", false},
        {"<[file][][]\n", false},
        {"<[file][][]\n<[x][", false},
        {"<[file][\x01\x02<<>>", false},
        {"<[<[<[<[<[<[<[<[<[<[<[<[", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        vecn<uint8_t> bytes;
        bytes.Append(reinterpret_cast<const uint8_t*>(r.text), std::char_traits<char>::length(r.text));
        pf_text_outer o;
        qz2file file;
        file.LoadFromMemory(bytes, qzpath("t.txt"), Root(o), qzstring8u());
        EXPECT_EQ(file.root_read, r.root);
    }
}

}  // namespace
