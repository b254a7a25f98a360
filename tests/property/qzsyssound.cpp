// WAV to ".tsb" conversion.
#include "property/qzsyssound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/qzcompress.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"
#include "tests/support/propfiles_support.h"

using namespace pftest;
using qzproptest::Cat;

namespace {

// The four characters of a chunk identifier, without the terminating zero.
std::vector<uint8_t> Tag(const char* four)
{
    return std::vector<uint8_t>(four, four + 4);
}
std::vector<uint8_t> U16(uint16_t v)
{
    // Little-endian, low byte first, as RIFF stores every number.
    return {uint8_t(v), uint8_t(v >> 8)};
}

// A WAV file: RIFF header, a format chunk of `fmt_size` bytes (16 in the
// standard form), the extra chunks, then a data chunk.
std::vector<uint8_t> Wav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data,
                         const std::vector<uint8_t>& extra = {}, uint32_t fmt_size = 16, uint16_t format_tag = 1)
{
    // Byte rate and block align follow from the layout: stereo 16-bit at 44100 Hz gives 44100 * 2
    // * 16 / 8 = 176400 bytes per second and 2 * 16 / 8 = 4 bytes per frame.
    std::vector<uint8_t> fmt = Cat({U16(format_tag), U16(channels), U32(rate), U32(rate * channels * bits / 8),
                                    U16(uint16_t(channels * bits / 8)), U16(bits)});
    // Grows the 16 standard bytes with zeros when fmt_size is larger (18 gives a cbSize of 0) and
    // cuts them when it is smaller; the size field written below is fmt_size either way.
    fmt.resize(fmt_size, 0);
    // extra goes in as given, with no pad byte added, so an odd-sized extra chunk leaves the data
    // chunk at an odd offset.
    std::vector<uint8_t> body =
        Cat({Tag("WAVE"), Tag("fmt "), U32(fmt_size), fmt, extra, Tag("data"), U32(uint32_t(data.size())), data});
    // The RIFF size counts everything after its own field: "WAVE" and all chunks.
    return Cat({Tag("RIFF"), U32(uint32_t(body.size())), body});
}

// Each test gets its own temporary folder with in/ and out/ subfolders and a fresh log file;
// TearDown removes the folder again.
class Sound : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("propfiles_sound");
        qzsysfile::CreateFolderTree(Path(dir_ + "/in/"));
        qzsysfile::CreateFolderTree(Path(dir_ + "/out/"));
        log_ = qztest::UseFreshLogFile("propfiles_sound_log");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Log() const
    {
        const std::string text = qztest::ReadText(log_);
        // A log file that was never written reads as "<missing>"; it is mapped to an empty text so
        // a conversion that logs nothing compares equal to "".
        return text == "<missing>" ? std::string() : text;
    }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any conversion reads it.
        std::ofstream(dir_ + "/in/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    bool Convert(const std::string& name)
    {
        // The sound is named relative to the input folder; the converter writes its ".tsb" into
        // the output folder.
        return convert_wav_sound(Path(name), Path(dir_ + "/in/"), Path(dir_ + "/out/"));
    }
    bool LoadOut(const std::string& name, qzsoundeffect_data& sound)
    {
        qz2file file;
        // Loads the converted file through the generic file reader into a sound record.
        return file.LoadFile(Path(dir_ + "/out/" + name), Root(sound), qzstring8u());
    }
    std::string dir_;
    std::string log_;
};

TEST_F(Sound, ConvertsEveryLayout)
{
    struct row {
        const char* name;
        std::vector<uint8_t> wav;
        const char* format;
        float frequency;
        std::vector<uint8_t> data;
    };
    const std::vector<uint8_t> frames = {1, 2, 3, 4, 5, 6, 7, 8};
    // The LIST payload is 5 bytes, an odd size, and Wav inserts it with no pad byte after it.
    const std::vector<uint8_t> list_chunk = Cat({Tag("LIST"), U32(5), {'a', 'b', 'c', 'd', 'e'}});
    // The "mono16" row gives 3 bytes of which only 2 come back: a trailing byte that does not
    // complete a 16-bit sample is dropped.
    const row rows[] = {
        {"stereo16", Wav(2, 44100, 16, frames), "stereo16", 44100.0f, frames},
        {"mono8", Wav(1, 8000, 8, {9, 8, 7}), "mono8", 8000.0f, {9, 8, 7}},
        {"mono16 odd byte dropped", Wav(1, 22050, 16, {1, 2, 3}), "mono16", 22050.0f, {1, 2}},
        {"stereo8 after an odd LIST chunk", Wav(2, 11025, 8, frames, list_chunk), "stereo8", 11025.0f, frames},
    };
    // Every row writes the same input name, so each conversion overwrites the previous output and
    // the checks read that row's result.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Put("engine.wav", r.wav);
        ASSERT_TRUE(Convert("engine.wav"));
        qzsoundeffect_data sound;
        ASSERT_TRUE(LoadOut("engine.tsb", sound));
        EXPECT_EQ(qzproptest::Str(sound.format), r.format);
        EXPECT_EQ(sound.frequency, r.frequency);
        EXPECT_EQ(ToVector(sound.data), r.data);
    }
    // The ".tsb" is the LZHAM-compressed form.
    std::vector<uint8_t> tsb;
    // The file checked is the one left by the last row.
    ASSERT_TRUE(qztest::ReadBytes(dir_ + "/out/engine.tsb", tsb));
    ASSERT_GE(tsb.size(), 256u);
    // The first 8 bytes, read little-endian, are the type identifier that marks a compressed file.
    EXPECT_EQ(LoadU64(tsb, 0), qz2file_format::kCompressedTypeId);
    // None of the four layouts logs anything.
    EXPECT_EQ(Log(), "");
}

TEST_F(Sound, LongerFormatChunkIsWalkedBySize)
{
    // An 18-byte format chunk (cbSize 0) moves the data chunk two bytes on;
    // the walk follows the chunk's size.
    const std::vector<uint8_t> frames = {1, 2, 3, 4};
    // fmt_size 18 pads the format fields with two zero bytes, so the data chunk begins two bytes
    // later than in the standard form.
    std::vector<uint8_t> wav = Wav(2, 48000, 16, frames, {}, 18);
    qzsoundeffect_data sound;
    qzwav_header header;
    // ParseWav works on bytes in memory and fills both the sound and the parsed header, here
    // without touching any file.
    ASSERT_EQ(qzsyssound::ParseWav(wav.data(), wav.size(), sound, header), qzwav_result::kOk);
    EXPECT_EQ(header.channels, 2u);
    EXPECT_EQ(header.bits, 16u);
    EXPECT_EQ(header.format_size, 18u);
    EXPECT_EQ(ToVector(sound.data), frames);
}

TEST_F(Sound, OutputNames)
{
    const std::vector<uint8_t> wav = Wav(1, 8000, 8, {1, 2});
    struct row {
        const char* in;
        const char* out;
    };
    // Only the last extension is replaced: "a.b.wav" keeps "a.b", a name with no extension gets
    // ".tsb" appended, and ".wav", a name that is only an extension, keeps it and gets ".tsb"
    // added.
    for (const row& r : {row{"engine.wav", "engine.tsb"}, row{".wav", ".wav.tsb"}, row{"a.b.wav", "a.b.tsb"},
                         row{"noext", "noext.tsb"}}) {
        SCOPED_TRACE(r.in);
        Put(r.in, wav);
        ASSERT_TRUE(Convert(r.in));
        EXPECT_TRUE(qzsysfile::Exists(Path(dir_ + "/out/" + r.out)));
    }
}

TEST_F(Sound, BadFilesFailWithOneLineAndWriteNothing)
{
    const std::vector<uint8_t> good = Wav(2, 44100, 16, {1, 2, 3, 4});
    std::vector<uint8_t> lying = good;
    // Offset 40 is the data chunk's size field: 12 bytes of RIFF header, 8 of format chunk header,
    // 16 of format fields and 4 of the "data" tag; setting its two low bytes claims 65535 bytes
    // where the file holds 4.
    lying[40] = 0xff;  // data size far past the end
    lying[41] = 0xff;
    std::vector<uint8_t> no_data = good;
    // Offset 36 is the first letter of the "data" tag; changing it to 'x' hides the data chunk.
    no_data[36] = 'x';
    struct row {
        const char* name;
        std::vector<uint8_t> wav;
        std::string message;
    };
    // 30 bytes end inside the format fields; 40 bytes end right after the "data" tag, before its
    // size; "empty data" parses but then fails when saving.
    const row rows[] = {
        {"24-bit", Wav(1, 8000, 24, {1, 2, 3}),
         "(failed to load sound '" + dir_ + "/in/s.wav'. channels=1  bits=24  errors=1)\n"},
        {"4 channels", Wav(4, 8000, 8, {1, 2, 3, 4}), "channels=4  bits=8"},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30), "header too short"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40), "no data chunk"},
        {"lying data size", lying, "data chunk runs past the end"},
        {"no data chunk", no_data, "no data chunk"},
        // What is not supported is named: the encoding, then the layout.
        {"A-law", Wav(1, 8000, 8, {1, 2}, {}, 16, 6),
         "(failed to load sound '" + dir_ +
             "/in/s.wav'. format tag=6 (A-law) is not PCM  channels=1  bits=8  errors=1)\n"},
        {"float", Wav(2, 48000, 32, {1, 2, 3, 4, 5, 6, 7, 8}, {}, 16, 3),
         "format tag=3 (IEEE float) is not PCM  channels=2  bits=32"},
        {"unnamed tag", Wav(1, 8000, 8, {1}, {}, 16, 0x1234), "format tag=4660 (unknown) is not PCM"},
        {"empty data", Wav(1, 8000, 8, {}),
         "(unable to save sound '" + dir_ + "/out/s.tsb', no memory block exists)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh log per row keeps one row's message from satisfying the next row's search.
        const std::string log_path = qztest::UseFreshLogFile("propfiles_sound_bad");
        Put("s.wav", r.wav);
        EXPECT_FALSE(Convert("s.wav"));
        // No refused input leaves an output file behind.
        EXPECT_FALSE(qzsysfile::Exists(Path(dir_ + "/out/s.tsb")));
        EXPECT_NE(qztest::ReadText(log_path).find(r.message), std::string::npos) << qztest::ReadText(log_path);
    }
    const std::string log_path = qztest::UseFreshLogFile("propfiles_sound_missing");
    // A file that does not exist and an empty file fail with different error codes logged after
    // the file name; both go to the log opened just above.
    EXPECT_FALSE(Convert("missing.wav"));
    EXPECT_NE(qztest::ReadText(log_path).find("missing.wav'. errorcode=-2)\n"), std::string::npos);
    Put("empty.wav", {});
    EXPECT_FALSE(Convert("empty.wav"));
    EXPECT_NE(qztest::ReadText(log_path).find("empty.wav'. errorcode=-3)\n"), std::string::npos);
}

// A chunk as RIFF writes it: identifier, size, payload, and a pad byte
// after an odd size.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> chunk = Cat({Tag(id), U32(uint32_t(payload.size())), payload});
    // RIFF pads each chunk to an even size; the pad byte is not counted in the size field.
    if (payload.size() % 2 != 0)
        chunk.push_back(0);
    return chunk;
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, const char* riff = "RIFF", const char* form = "WAVE")
{
    // The size adds 4 for the form tag that precedes the chunks.
    return Cat({Tag(riff), U32(uint32_t(chunks.size() + 4)), Tag(form), chunks});
}

// The 16 bytes every format chunk begins with.
std::vector<uint8_t> FormatFields(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    // The same fields Wav builds: format tag, channels, rate, byte rate, block align and bits, 16
    // bytes in all.
    return Cat({U16(tag), U16(channels), U32(rate), U32(rate * channels * bits / 8), U16(uint16_t(channels * bits / 8)),
                U16(bits)});
}

// WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, and the
// subformat GUID of a tag-based format.
std::vector<uint8_t> ExtensibleFormat(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Tag 0xFFFE is followed by cbSize 22 and those 22 bytes: valid bits (2), channel mask (4),
    // and a 16-byte subformat whose first two bytes carry the given tag and whose other 14 are
    // fixed.
    return Cat({FormatFields(0xFFFE, channels, rate, bits),
                U16(22),
                U16(bits),
                U32(channels == 2 ? 3 : 4),
                U16(subformat),
                {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}});
}

TEST_F(Sound, ChunksAreWalkedFromTheStart)
{
    // Samples known by construction: every layout below holds these frames.
    const std::vector<uint8_t> frames = {10, 20, 30, 40, 50, 60};
    // Every layout below must give stereo8 at 22050 Hz with the same six frames, whatever chunks
    // surround or precede them.
    const std::vector<uint8_t> pcm = FormatFields(1, 2, 22050, 8);
    const std::vector<uint8_t> junk = Chunk("JUNK", std::vector<uint8_t>(28, 0));
    // A nested LIST whose 5-byte INAM payload is odd, so it carries a pad byte inside the outer
    // chunk.
    const std::vector<uint8_t> info = Chunk("LIST", Cat({Tag("INFO"), Chunk("INAM", {'b', 'e', 'l', 'l', 0})}));
    const std::vector<uint8_t> odd = Chunk("abcd", {1, 2, 3});  // with its pad byte
    const std::vector<uint8_t> data = Chunk("data", frames);
    struct row {
        const char* name;
        std::vector<uint8_t> wav;
    };
    std::vector<uint8_t> cb_size_0 = pcm;
    // Appends a zero cbSize, making an 18-byte format chunk.
    cb_size_0.insert(cb_size_0.end(), {0, 0});
    // "data before format" shows the walk does not stop at the data chunk: the format chunk after
    // it is still found.
    const row rows[] = {
        {"JUNK first", Riff(Cat({junk, Chunk("fmt ", pcm), data}))},
        {"LIST INFO first", Riff(Cat({info, Chunk("fmt ", pcm), data}))},
        {"odd chunk and its pad byte", Riff(Cat({Chunk("fmt ", pcm), odd, data}))},
        {"18-byte format chunk", Riff(Cat({Chunk("fmt ", cb_size_0), data}))},
        {"extensible PCM", Riff(Cat({Chunk("fmt ", ExtensibleFormat(1, 2, 22050, 8)), data}))},
        {"data before format", Riff(Cat({data, Chunk("fmt ", pcm)}))},
        {"a chunk after the data", Riff(Cat({Chunk("fmt ", pcm), data, junk}))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log_path = qztest::UseFreshLogFile("propfiles_sound_walk");
        Put("w.wav", r.wav);
        // The log is printed on failure to show why a layout was refused.
        ASSERT_TRUE(Convert("w.wav")) << qztest::ReadText(log_path);
        qzsoundeffect_data sound;
        ASSERT_TRUE(LoadOut("w.tsb", sound));
        EXPECT_EQ(qzproptest::Str(sound.format), "stereo8");
        EXPECT_EQ(sound.frequency, 22050.0f);
        EXPECT_EQ(ToVector(sound.data), frames);
    }
}

TEST_F(Sound, DamagedHeadersAndOtherFormsAreRefusedWithTheirReason)
{
    const std::vector<uint8_t> frames = {1, 2, 3, 4};
    // Mono 16-bit at 8000 Hz with two samples: a valid base of which each row below damages or
    // changes one part.
    const std::vector<uint8_t> pcm_chunks = Cat({Chunk("fmt ", FormatFields(1, 1, 8000, 16)), Chunk("data", frames)});
    // The prefix shared by most refusal lines; the last two rows expect a second line that begins
    // differently.
    const std::string file = "(failed to load sound '" + dir_ + "/in/s.wav'. ";
    struct row {
        const char* name;
        std::vector<uint8_t> wav;
        std::string message;
    };
    // "extensible cut short" has tag 0xFFFE but only a zero cbSize, 18 bytes in all, and is
    // refused for that size.
    const row rows[] = {
        {"RIFX", Riff(pcm_chunks, "RIFX"),
         file + "not a RIFF WAVE file: it does not begin with \"RIFF\" and \"WAVE\")\n"},
        {"AVI", Riff(pcm_chunks, "RIFF", "AVI "), file + "not a RIFF WAVE file"},
        {"rate 0", Riff(Cat({Chunk("fmt ", FormatFields(1, 1, 0, 16)), Chunk("data", frames)})),
         file + "sample rate of 0)\n"},
        {"no format chunk", Riff(Chunk("data", frames)), file + "no format chunk)\n"},
        {"short format chunk", Riff(Cat({Chunk("fmt ", {1, 0, 1, 0}), Chunk("data", frames)})),
         file + "format chunk of 4 bytes not supported)\n"},
        {"extensible float", Riff(Cat({Chunk("fmt ", ExtensibleFormat(3, 2, 48000, 32)), Chunk("data", frames)})),
         file + "format tag=3 (IEEE float) is not PCM  channels=2  bits=32  errors=1)\n"},
        {"extensible cut short",
         Riff(Cat({Chunk("fmt ", Cat({FormatFields(0xFFFE, 1, 8000, 16), U16(0)})), Chunk("data", frames)})),
         file + "format chunk of 18 bytes not supported)\n"},
        // After the line the layout refusal always had (checked above), one
        // naming the format.
        {"24-bit PCM", Riff(Cat({Chunk("fmt ", FormatFields(1, 1, 8000, 24)), Chunk("data", {1, 2, 3})})),
         "(sound '" + dir_ +
             "/in/s.wav' holds format tag=1 (PCM)  channels=1  bits=24: read are 8 or 16-bit PCM files of 1 or 2 "
             "channels)\n"},
        {"24-bit extensible PCM",
         Riff(Cat({Chunk("fmt ", ExtensibleFormat(1, 2, 8000, 24)), Chunk("data", {1, 2, 3, 4, 5, 6})})),
         "holds format tag=1 (PCM)  channels=2  bits=24"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log_path = qztest::UseFreshLogFile("propfiles_sound_refused");
        Put("s.wav", r.wav);
        EXPECT_FALSE(Convert("s.wav"));
        EXPECT_FALSE(qzsysfile::Exists(Path(dir_ + "/out/s.tsb")));
        // The whole log is printed on failure so a wrong message can be seen next to the expected
        // one.
        EXPECT_NE(qztest::ReadText(log_path).find(r.message), std::string::npos) << qztest::ReadText(log_path);
    }
}

}  // namespace

namespace {

// A WAV file's first bytes: the chunks given, then the header of a data
// chunk claiming `data_size` bytes whose samples lie beyond the bytes read.
std::vector<uint8_t> HeadClaiming(const std::vector<uint8_t>& chunks, uint32_t data_size)
{
    // The RIFF size is set to its largest value and the data header is the last thing present, so
    // the samples it claims lie wholly past these bytes.
    return Cat({Tag("RIFF"), U32(0xFFFFFFFFu), Tag("WAVE"), chunks, Tag("data"), U32(data_size)});
}

// What the first bytes of a WAV file show before its samples are read:
// the samples it would give when the chunks before them are all there,
// nothing when they lie further on or the file is refused (read whole, it
// then says why).
TEST(WavHead, ShowsTheSamplesOnlyWhenItsChunksShowThemWhole)
{
    // 2^31 + 65536 = 2147549184 bytes, more than a signed 32-bit count holds.
    constexpr uint32_t kLarge = (uint32_t(1) << 31) + (uint32_t(64) << 10);
    const std::vector<uint8_t> stereo16 = Chunk("fmt ", FormatFields(1, 2, 44100, 16));
    const std::vector<uint8_t> mono16 = Chunk("fmt ", FormatFields(1, 1, 8000, 16));
    const std::vector<uint8_t> head = HeadClaiming(stereo16, kLarge);
    struct row {
        const char* name;
        std::vector<uint8_t> head;
        uint64_t file_length;
        bool shown;
        uint64_t sample_bytes;
    };
    const std::vector<uint8_t> whole = Riff(Cat({stereo16, Chunk("data", {1, 2, 3, 4})}));
    // Riff(stereo16) is 12 + 24 = 36 bytes; removing 4 leaves the format chunk's last field cut
    // off.
    std::vector<uint8_t> format_cut = Riff(stereo16);
    format_cut.resize(format_cut.size() - 4);
    // With the head alone, the data chunk ends exactly at the file length in the first row and one
    // byte past it in "data past the file's end"; the mono16 row claims kLarge + 1 bytes and shows
    // kLarge, the odd byte dropped; a 1 MiB JUNK chunk with 64 bytes read hides them.
    const row rows[] = {
        {"2 GiB + 64 KiB of samples", head, head.size() + uint64_t(kLarge), true, kLarge},
        {"an odd 16-bit byte dropped", HeadClaiming(mono16, kLarge + 1), head.size() + uint64_t(kLarge) + 1, true,
         kLarge},
        {"the whole file", whole, whole.size(), true, 4},
        {"data past the file's end", head, head.size() + uint64_t(kLarge) - 1, false, 0},
        {"a chunk before them larger than the bytes read",
         Cat({Tag("RIFF"), U32(0), Tag("WAVE"), Tag("JUNK"), U32(1 << 20), std::vector<uint8_t>(64, 0)}),
         uint64_t(3) << 30, false, 0},
        {"the format after the samples", Cat({Tag("RIFF"), U32(0), Tag("WAVE"), Tag("data"), U32(kLarge)}),
         uint64_t(3) << 30, false, 0},
        {"the format chunk cut by the bytes read", format_cut, uint64_t(3) << 30, false, 0},
        {"A-law", HeadClaiming(Chunk("fmt ", FormatFields(6, 1, 8000, 8)), kLarge), head.size() + uint64_t(kLarge),
         false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qzsoundeffect_data sound;
        qzwav_header header;
        uint64_t sample_bytes = 0;
        // ReadWavHead gets the bytes read so far and the whole file's length separately, so it can
        // accept a data chunk whose samples were not read.
        EXPECT_EQ(qzsyssound::ReadWavHead(r.head.data(), r.head.size(), r.file_length, sound, header, sample_bytes),
                  r.shown);
        EXPECT_EQ(sample_bytes, r.sample_bytes);
        // Even when the samples are shown they are only counted in sample_bytes; none are loaded
        // into the sound.
        EXPECT_EQ(sound.data.Count(), 0u);
    }
}

// The most samples a sound holds is what keeps its ".tsb" within what the
// reader unpacks: the payload is that limit's complement plus the samples
// padded to 8 bytes, whatever the format's name.
TEST(WavHead, TheSampleLimitKeepsThePayloadWithinWhatIsReadBack)
{
    // MaxSampleBytes is a fixed number; the loop below ties it to the decoder's limit.
    EXPECT_EQ(qzsyssound::MaxSampleBytes(), 2147483496u);
    // rest is the part of the decoder's limit left over after the samples; for every format name
    // the payload's non-sample bytes must equal it exactly.
    const uint64_t rest = qzcompress::kMaxDecodedSize - qzsyssound::MaxSampleBytes();
    for (const char* format : {"mono8", "mono16", "stereo8", "stereo16"}) {
        // Sample counts around a multiple of 8: 7 rounds up to 8, 8 stays 8, 9 goes to 16, and 0
        // adds nothing.
        for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 100u}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(n));
            qzsoundeffect_data sound;
            sound.format = qzstring8u(format);
            sound.data.Assign(n, 1);
            vecn<uint8_t> payload;
            // Format names of 5, 6, 7 and 8 characters must all give this same size, so the name's
            // length never changes the payload.
            EXPECT_EQ(qz2file::WriteBinaryObject(payload, {&qzsoundeffect_data::GetTypeDescriptor(), &sound}),
                      rest + (n + 7) / 8 * 8);
        }
    }
}

}  // namespace
