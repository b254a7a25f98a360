#include "base/qzlog.h"

#include "platform/qzplatform_fs.h"
#include "platform/qzplatform_lock.h"
#include "platform/qzplatform_sys.h"
#include "platform/qzplatform_text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Message records: at most this many messages are formatted at once.
constexpr size_t kRecordCount = 256;
// Room each record keeps for its message text between messages.
constexpr size_t kMessageReserve = 256;
// Longest line handed to the console and the file, its '\n' not counted.
// Paths run up to thousands of bytes (more where their bytes print as
// escapes), and a line names up to three of them before its reason and its
// "errors=N": every line of a run fits whole. A longer one loses its middle.
constexpr size_t kMaxLineBytes = 65536;
// Room each record keeps for its assembled line between messages.
constexpr size_t kLineReserve = 1024;
// What stands for the middle of a line cut to kMaxLineBytes.
constexpr char kCutMark[] = " [...] ";
// The text buffer restarts when it holds more than this.
constexpr size_t kTextBufferLimit = 65536;
// Conversion texts of this length or more print nothing.
constexpr size_t kMaxConvBytes = 8;
// The time stamps' clock (LogSetClock); null until the timer module starts.
std::atomic<double (*)()> g_log_clock{nullptr};

// Room of one formatted number, NUL included.
constexpr size_t kNumberBuffer = 64;
// Prefix defaults until the main routine switches them.
constexpr uint32_t kDefaultTextColumn = 38;
constexpr const char* kErrorPrefix = "ERROR:  ";

struct qzlogrecord {
    std::atomic<uint8_t> busy{0};
    std::string message;
    std::string line;
    double seconds = 0.0;
    qzhashedname tag{""};

    void AssembleLine();
    void WriteLine();
    // Formats the message into `line` for a line the calling thread holds:
    // a prefix before each line it starts (not before the first unless the
    // held line is new), its lines cut to kMaxLineBytes (CutLongLines).
    // Returns the length before the cut.
    size_t AssembleChunk(bool open);
};

// A line that a thread of the work pool has begun and not ended yet. Other
// threads' lines are written past it, so a fragment such as "scaleto=64x64  "
// stays with the rest of its own line.
struct qzheldline {
    std::thread::id owner;
    std::string text;   // the line so far, as it will be written
    size_t length = 0;  // its bytes before cutting, for the restart
};

// How deep the calling thread is in work of the pool (LogBeginWork).
thread_local uint32_t t_work_depth = 0;

struct qzlogstate {
    std::mutex lock;
    std::string text;              // the log text so far; its last byte tells whether a line is open
    std::thread::id text_owner;    // the thread that wrote the end of text
    std::vector<qzheldline> held;  // lines of working threads, one per thread
    bool show_tag = true;
    uint32_t text_column = kDefaultTextColumn;
    bool console_echo = false;
    std::string file_path = kDefaultLogFile;
    int held_file = -1;        // the lock handle of LogHoldFile
    std::string held_path;     // the path it was taken for
    std::string refused_path;  // a path LogHoldFile refused: never written
    qzlogrecord records[kRecordCount];

    qzlogstate()
    {
        for (qzlogrecord& r : records) {
            r.message.reserve(kMessageReserve);
            r.line.reserve(kLineReserve);
        }
    }

    bool LineOpen() const { return !text.empty() && text.back() != '\n'; }
    qzheldline* Held(std::thread::id owner)
    {
        for (qzheldline& h : held) {
            if (h.owner == owner)
                return &h;
        }
        return nullptr;
    }
    void Write(const char* data, size_t size) const
    {
        if (size == 0)
            return;
        if (console_echo)
            qzplatform::WriteConsole(data, size);
        AppendToLogFile(data, size);
    }
    void AppendToLogFile(const char* data, size_t size) const
    {
        if (Refuses())
            return;
        if (Holds())
            qzplatform::AppendToOpenFile(held_file, data, size);
        else
            qzplatform::AppendToFile(file_path, data, size);
    }
    // True when the log file is written through the handle of LogHoldFile,
    // which never runs short of descriptors.
    bool Holds() const { return held_file >= 0 && held_path == file_path; }
    bool Refuses() const { return !refused_path.empty() && refused_path == file_path; }
    // Ends the open line of the log text, which another thread left, so that
    // a whole line of a working thread starts a line of its own.
    void EndOpenLine()
    {
        if (!LineOpen())
            return;
        text.push_back('\n');
        Write("\n", 1);
    }
    // Hands a held line over to the log text as far as it got: the next
    // message of a thread outside the pool, or of the same thread, goes on
    // with it, as if it had never been held.
    void Release(qzheldline* h)
    {
        if (text_owner != h->owner)
            EndOpenLine();
        if (text.size() > kTextBufferLimit)
            text.clear();
        text.append(h->text);
        text_owner = h->owner;
        Write(h->text.data(), h->text.size());
        if (h != &held.back())
            *h = std::move(held.back());
        held.pop_back();
    }
};

// The log lives from its first message to the end of the process and is
// never torn down, so that messages from static destructors stay safe.
qzlogstate& State()
{
    alignas(qzlogstate) static unsigned char storage[sizeof(qzlogstate)];
    static qzlogstate* state = ::new (storage) qzlogstate();
    return *state;
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// Cuts every line of text longer than kMaxLineBytes in its middle, so that
// it keeps its start (time, what was done, the names) and its end (the
// reason and the count), and its '\n' where it had one. Never cuts inside a
// UTF-8 sequence (names print as UTF-8).
void CutLongLines(std::string& text)
{
    if (text.size() <= kMaxLineBytes)
        return;
    constexpr size_t mark = sizeof kCutMark - 1;
    constexpr size_t head_bytes = (kMaxLineBytes - mark) / 2;
    constexpr size_t tail_bytes = kMaxLineBytes - mark - head_bytes;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end - begin > kMaxLineBytes) {
            size_t head_end = begin + head_bytes;
            while (head_end > begin && IsUtf8Continuation(text[head_end]))
                --head_end;
            size_t tail_start = end - tail_bytes;
            while (tail_start < end && IsUtf8Continuation(text[tail_start]))
                ++tail_start;
            text.replace(head_end, tail_start - head_end, kCutMark, mark);
            end = head_end + mark + (end - tail_start);
        }
        begin = end + 1;
    }
}

void qzlogrecord::AssembleLine()
{
    qzlogstate& s = State();
    if (s.text.size() > kTextBufferLimit)
        s.text.clear();
    const size_t start = s.text.size();
    for (const char c : message) {
        if (s.text.empty() || s.text.back() == '\n') {
            const size_t prefix_start = s.text.size();
            char time[kNumberBuffer];
            const int n = qzplatform::FormatNumber(time, sizeof time, "%12.2f", seconds);
            if (n > 0)
                s.text.append(time, static_cast<size_t>(n) < sizeof time ? static_cast<size_t>(n) : sizeof time - 1);
            if (s.show_tag) {
                s.text.push_back('-');
                s.text.append(tag.text ? tag.text : "", tag.text ? tag.length : 0);
            }
            s.text.push_back(':');
            while (s.text.size() - prefix_start < s.text_column)
                s.text.push_back(' ');
        }
        if (c != '\0')
            s.text.push_back(c);
    }
    line.assign(s.text, start, std::string::npos);
    CutLongLines(line);
}

size_t qzlogrecord::AssembleChunk(bool open)
{
    const qzlogstate& s = State();
    line.clear();
    for (const char c : message) {
        if (!open) {
            const size_t prefix_start = line.size();
            char time[kNumberBuffer];
            const int n = qzplatform::FormatNumber(time, sizeof time, "%12.2f", seconds);
            if (n > 0)
                line.append(time, static_cast<size_t>(n) < sizeof time ? static_cast<size_t>(n) : sizeof time - 1);
            if (s.show_tag) {
                line.push_back('-');
                line.append(tag.text ? tag.text : "", tag.text ? tag.length : 0);
            }
            line.push_back(':');
            while (line.size() - prefix_start < s.text_column)
                line.push_back(' ');
            open = true;
        }
        if (c != '\0')
            line.push_back(c);
        if (c == '\n')
            open = false;
    }
    const size_t length = line.size();
    CutLongLines(line);
    return length;
}

// A message of a working thread: every line it ends is written whole,
// together with what the thread held of it, and an unended rest is held.
// Log lock held.
void AddToHeldLine(qzlogstate& s, qzlogrecord& record, std::thread::id self, qzheldline* held)
{
    // A line grown past the limit goes out as it is and restarts, which
    // bounds what a thread that never ends its line can hold.
    if (held != nullptr && held->length > kTextBufferLimit) {
        s.Release(held);
        s.EndOpenLine();
        held = nullptr;
    }
    const size_t length = record.AssembleChunk(held != nullptr);
    const std::string& chunk = record.line;
    const size_t end = chunk.rfind('\n');
    if (chunk.empty())
        return;
    if (held == nullptr) {
        held = &s.held.emplace_back();
        held->owner = self;
    }
    if (end == std::string::npos) {
        held->text.append(chunk);
        held->length += length;
        return;
    }
    held->text.append(chunk, 0, end + 1);
    s.EndOpenLine();
    s.Write(held->text.data(), held->text.size());
    held->text.assign(chunk, end + 1, std::string::npos);
    held->length = held->text.size();
    if (held->text.empty()) {
        *held = std::move(s.held.back());
        s.held.pop_back();
    }
}

void qzlogrecord::WriteLine()
{
    if (line.empty())
        return;
    qzlogstate& s = State();
    if (s.console_echo)
        qzplatform::WriteConsole(line.data(), line.size());
    s.AppendToLogFile(line.data(), line.size());
}

// Flags, width and precision are all a conversion may hold: anything else
// would reach the runtime's formatter as a conversion of its own.
bool IsPlainConv(const char* conv, size_t length)
{
    if (length == 0 || length >= kMaxConvBytes || conv[0] != '%')
        return false;
    size_t i = 1;
    while (i < length && std::strchr("-+ #0", conv[i]) != nullptr)
        ++i;
    while (i < length && conv[i] >= '0' && conv[i] <= '9')
        ++i;
    if (i < length && conv[i] == '.') {
        ++i;
        while (i < length && conv[i] >= '0' && conv[i] <= '9')
            ++i;
    }
    return i == length;
}

template <typename T>
void AppendNumber(std::string& message, const char* conv, size_t conv_length, const char* suffix, T value)
{
    if (!IsPlainConv(conv, conv_length))
        return;
    char format[kMaxConvBytes + 4];
    std::memcpy(format, conv, conv_length);
    std::strcpy(format + conv_length, suffix);
    char out[kNumberBuffer];
    const int n = qzplatform::FormatNumber(out, sizeof out, format, value);
    if (n <= 0)
        return;
    message.append(out, static_cast<size_t>(n) < sizeof out ? static_cast<size_t>(n) : sizeof out - 1);
}

template <typename T>
void AppendVector(std::string& message, const char* conv, size_t conv_length, const T* v, int n)
{
    message.push_back('(');
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            message.push_back(' ');
        LogAppendFloat(message, conv, conv_length, static_cast<double>(v[i]));
    }
    message.push_back(')');
}

// Units that stand for one byte of a system name that is not UTF-8.
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUtf8(std::string& message, const char16_t* units, uint32_t count)
{
    uint32_t run = 0;  // units of the run that encodes as it is
    auto flush = [&](uint32_t end) {
        qzplatform::AppendSystemText(units + run, end - run, message);
        run = end + 1;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        if (u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;  // a pair: one character
            continue;
        }
        flush(i);
        if (u >= kEscapeFirst && u <= kEscapeLast) {
            const auto byte = static_cast<uint8_t>(u & 0xFF);
            message.append("\\x");
            message.push_back(kHexDigits[byte >> 4]);
            message.push_back(kHexDigits[byte & 15]);
        } else {
            message.append("\xef\xbf\xbd");  // U+FFFD
        }
    }
    if (run < count)
        flush(count);
}

bool IsControl(char c)
{
    const auto byte = static_cast<uint8_t>(c);
    return (byte < 0x20 && byte != 0) || byte == 0x7F;
}

// Texts substituted into a message (names of files and folders above all)
// must not break its line nor reach the terminal as a command: a name
// holding "\n0 errors\n" would forge a line of the summary. Their control
// characters print as "\xNN", as bytes that are not UTF-8 do. NUL bytes
// stay, as line assembly drops them.
void EscapeControls(std::string& message, size_t start)
{
    size_t first = start;
    while (first < message.size() && !IsControl(message[first]))
        ++first;
    if (first == message.size())
        return;
    std::string tail;
    tail.reserve((message.size() - first) * 2);
    for (size_t i = first; i < message.size(); ++i) {
        const char c = message[i];
        if (!IsControl(c)) {
            tail.push_back(c);
            continue;
        }
        const auto byte = static_cast<uint8_t>(c);
        tail.append("\\x");
        tail.push_back(kHexDigits[byte >> 4]);
        tail.push_back(kHexDigits[byte & 15]);
    }
    message.resize(first);
    message.append(tail);
}

void AppendArgument(std::string& message, const char* conv, size_t conv_length, const qzlogarg& arg)
{
    const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(arg.value));
    switch (arg.type) {
        case kQzLogInt64:
            LogAppendInteger(message, conv, conv_length, static_cast<int64_t>(arg.value));
            return;
        case kQzLogUInt64:
            LogAppendUnsigned(message, conv, conv_length, arg.value);
            return;
        case kQzLogByte:
            LogAppendInteger(message, conv, conv_length, static_cast<int64_t>(arg.value & 0xFF));
            return;
        default:
            break;
    }
    // Every other type points at its value; a null pointer prints nothing.
    if (p == nullptr)
        return;
    const size_t start = message.size();
    switch (arg.type) {
        case kQzLogFloat32:
            LogAppendFloat(message, conv, conv_length, static_cast<double>(*static_cast<const float*>(p)));
            break;
        case kQzLogFloat64:
            LogAppendFloat(message, conv, conv_length, *static_cast<const double*>(p));
            break;
        case kQzLogVector2d:
        case kQzLogVector3d:
        case kQzLogVector4d:
            AppendVector(message, conv, conv_length, static_cast<const double*>(p), arg.type - kQzLogVector2d + 2);
            break;
        case kQzLogVector2f:
        case kQzLogVector3f:
        case kQzLogVector4f:
            AppendVector(message, conv, conv_length, static_cast<const float*>(p), arg.type - kQzLogVector2f + 2);
            break;
        case kQzLogName: {
            const auto* name = static_cast<const qzhashedname*>(p);
            if (name->text)
                message.append(name->text, strnlen(name->text, name->length));
            break;
        }
        case kQzLogText16:
        case kQzLogText16Low: {
            const auto* units = static_cast<const char16_t*>(p);
            for (uint32_t i = 0; i < arg.length; ++i) {
                const char16_t u = units[i];
                if (arg.type == kQzLogText16Low || u < 256)
                    message.push_back(static_cast<char>(u & 0xFF));
                else
                    message.push_back('?');
            }
            break;
        }
        case kQzLogText16Utf8:
            AppendUtf8(message, static_cast<const char16_t*>(p), arg.length);
            break;
        case kQzLogText8:
        case kQzLogChars:
            message.append(static_cast<const char*>(p), arg.length);
            break;
        case kQzLogCString:
            if (arg.length != 0)
                message.append(static_cast<const char*>(p), arg.length);
            else
                message.append(static_cast<const char*>(p));
            break;
        default:
            break;  // unknown types print nothing
    }
    EscapeControls(message, start);
}

bool IsConversionLetter(char c)
{
    return c == 'd' || c == 'f' || c == 's' || c == 'u' || c == 'x';
}

void FormatMessage(std::string& message, const qzhashedname& format, const qzlogargs& args)
{
    const char* f = format.text;
    const size_t length = f ? format.length : 0;
    uint32_t slot = 0;
    size_t i = 0;
    while (i < length) {
        if (f[i] != '%') {
            message.push_back(f[i++]);
            continue;
        }
        if (i + 1 < length && f[i + 1] == '%') {
            message.push_back('%');
            i += 2;
            continue;
        }
        size_t letter = i + 1;
        while (letter < length && !IsConversionLetter(f[letter]))
            ++letter;
        if (letter >= length)
            return;  // no letter: the rest of the format is dropped
        // Past the last slot a conversion prints nothing.
        if (slot < qzlogargs::kMaxSlots)
            AppendArgument(message, f + i, letter - i, args.slots[slot]);
        ++slot;
        i = letter + 1;
    }
}

}  // namespace

void LogAppendInteger(std::string& message, const char* conv, size_t conv_length, int64_t value)
{
    AppendNumber(message, conv, conv_length, "lld", static_cast<long long>(value));
}

void LogAppendUnsigned(std::string& message, const char* conv, size_t conv_length, uint64_t value)
{
    AppendNumber(message, conv, conv_length, "llu", static_cast<unsigned long long>(value));
}

void LogAppendFloat(std::string& message, const char* conv, size_t conv_length, double value)
{
    AppendNumber(message, conv, conv_length, "f", value);
}

namespace {

thread_local qzlog_held* held_here = nullptr;

// Formats still to fail (LogFailFormattingForTest).
std::atomic<uint32_t> g_format_failures_for_test{0};

void FailFormattingIfAskedForTest()
{
    uint32_t left = g_format_failures_for_test.load(std::memory_order_relaxed);
    while (left != 0) {
        if (g_format_failures_for_test.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            throw std::bad_alloc();
    }
}

// A claimed message record, given back however the message ends: formatting
// and assembly may throw (memory running out), and a record never given
// back would leave every later message waiting once all 256 were lost.
class qzrecordclaim {
 public:
    explicit qzrecordclaim(qzlogrecord& record) : record_(&record) {}
    ~qzrecordclaim() { Release(); }
    qzrecordclaim(const qzrecordclaim&) = delete;
    qzrecordclaim& operator=(const qzrecordclaim&) = delete;

    void Release()
    {
        if (record_ != nullptr)
            record_->busy.store(0, std::memory_order_release);
        record_ = nullptr;
    }

 private:
    qzlogrecord* record_;
};

// Writes one formatted message (error prefix included) under the lock.
// What formatting or assembly throws goes on to the caller, the record
// given back.
template <class Fill>
void WriteMessage(const qzhashedname& tag, Fill&& fill)
{
    qzlogstate& s = State();
    qzlogrecord* record = nullptr;
    while (record == nullptr) {
        for (qzlogrecord& r : s.records) {
            uint8_t expected = 0;
            if (r.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
                record = &r;
                break;
            }
        }
        if (record == nullptr)
            std::this_thread::yield();
    }
    qzrecordclaim claim(*record);

    record->message.clear();
    fill(record->message);
    const auto clock = g_log_clock.load(std::memory_order_acquire);
    record->seconds = clock != nullptr ? clock() : 0.0;
    record->tag = tag;

    std::lock_guard<std::mutex> guard(s.lock);
    const std::thread::id self = std::this_thread::get_id();
    // A working thread holds its lines, unless it goes on with a line it
    // left open itself at the end of its last piece of work.
    qzheldline* held = t_work_depth > 0 ? s.Held(self) : nullptr;
    if (t_work_depth > 0 && (held != nullptr || !s.LineOpen() || s.text_owner != self)) {
        AddToHeldLine(s, *record, self, held);
    } else {
        record->AssembleLine();
        record->WriteLine();
        if (!record->line.empty())
            s.text_owner = self;
    }
    claim.Release();  // before the lock, as every waiter for a record needs it
}

// The texts of the LogMessageOnce lines the main routine's log has written
// since LogInit; a process that never started one (a tool, a library's
// test) writes each such line every time.
struct qzoncelines {
    std::mutex lock;
    bool kept = false;
    std::unordered_set<std::string> written;
};

qzoncelines& OnceLines()
{
    static qzoncelines lines;
    return lines;
}

// True unless the text of a LogMessageOnce line is written already.
bool FirstWritingOf(const std::string& text)
{
    qzoncelines& lines = OnceLines();
    const std::lock_guard<std::mutex> guard(lines.lock);
    return !lines.kept || lines.written.insert(text).second;
}

void LogMessageAs(bool is_error, const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args, bool once)
{
    auto fill = [&](std::string& message) {
        FailFormattingIfAskedForTest();
        if (is_error)
            message.append(kErrorPrefix);
        FormatMessage(message, format, args);
    };
    if (held_here != nullptr) {
        // Formatted now: the arguments point into the caller's data.
        // Whole or not at all: a message whose formatting threw is not held.
        std::string text;
        fill(text);
        held_here->messages.push_back(qzlog_held::message{tag, std::move(text), once});
        return;
    }
    if (!once) {
        WriteMessage(tag, fill);
        return;
    }
    std::string text;
    fill(text);
    if (FirstWritingOf(text))
        WriteMessage(tag, [&](std::string& message) { message.append(text); });
}

}  // namespace

void LogMessage(bool is_error, const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args)
{
    LogMessageAs(is_error, tag, format, args, false);
}

void LogMessageOnce(bool is_error, const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args)
{
    LogMessageAs(is_error, tag, format, args, true);
}

qzlog_hold::qzlog_hold(qzlog_held& held) : outer_(held_here)
{
    held_here = &held;
}

qzlog_hold::~qzlog_hold()
{
    held_here = outer_;
}

void LogWriteHeld(qzlog_held& held)
{
    if (held_here != nullptr && held_here != &held) {
        // Inside a hold of its own, this thread's lines wait there too.
        for (qzlog_held::message& m : held.messages)
            held_here->messages.push_back(std::move(m));
        held.messages.clear();
        return;
    }
    for (const qzlog_held::message& m : held.messages) {
        if (!m.once || FirstWritingOf(m.text))
            WriteMessage(m.tag, [&](std::string& message) { message.append(m.text); });
    }
    held.messages.clear();
}

void LogMessage(bool is_error, const qzhashedname& tag, const qzhashedname& format)
{
    LogMessage(is_error, tag, format, qzlogargs());
}

void LogInit()
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Lines begun before belong to the log being emptied.
    while (!s.held.empty())
        s.Release(&s.held.back());
    if (s.Holds())
        qzplatform::EmptyOpenFile(s.held_file);
    else if (!s.Refuses())
        qzplatform::TruncateFile(s.file_path);
    if (s.text.capacity() < kTextBufferLimit)
        s.text.reserve(kTextBufferLimit);
    s.console_echo = true;
    qzoncelines& once = OnceLines();
    const std::lock_guard<std::mutex> once_guard(once.lock);
    once.kept = true;
    once.written.clear();
}

int LogHoldFile(const std::function<bool(const std::string& name)>& refused)
{
    qzlogstate& s = State();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.Holds())
            return 0;
        path = s.file_path;
    }
    const int handle = qzplatform::OpenForLock(path, false);
    if (handle < 0) {
        // A pipe or device is left alone on purpose (EINVAL; ENXIO for a
        // pipe no one reads); anything else keeps the lines from the file.
        const int error = errno;
        return error == EINVAL || error == ENXIO ? 0 : error;
    }
    if (refused && refused(qzplatform::OpenFileName(handle))) {
        qzplatform::CloseLockHandle(handle);
        std::lock_guard<std::mutex> guard(s.lock);
        s.refused_path = path;
        return EDEADLK;
    }
    // The wait comes before any message of this run, and the line goes to
    // the console alone: the file is the other run's until it ends.
    const bool held = qzplatform::TakeLock(handle, true, [&](int64_t holder) {
        qzlogrecord record;
        FormatMessage(record.message, "waiting for log file '%s' held by process %d\n",
                      qzlogargs().AddText(path).AddInt(holder));
        const auto clock = g_log_clock.load(std::memory_order_acquire);
        record.seconds = clock != nullptr ? clock() : 0.0;
        std::lock_guard<std::mutex> guard(s.lock);
        record.AssembleChunk(false);
        qzplatform::WriteConsole(record.line.data(), record.line.size());
    });
    std::lock_guard<std::mutex> guard(s.lock);
    if (!held) {
        qzplatform::CloseLockHandle(handle);
        return 0;
    }
    qzplatform::CloseLockHandle(s.held_file);
    s.held_file = handle;
    s.held_path = path;
    return 0;
}

void LogBeginWork()
{
    ++t_work_depth;
}

void LogEndWork()
{
    if (t_work_depth == 0 || --t_work_depth > 0)
        return;
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (qzheldline* held = s.Held(std::this_thread::get_id()))
        s.Release(held);
}

void LogFlush()
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    while (!s.held.empty())
        s.Release(&s.held.back());
}

void LogSetShowTag(bool show)
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.show_tag = show;
}

void LogSetTextColumn(uint32_t column)
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.text_column = column;
}

void LogSetFilePath(const std::string& utf8_path)
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.file_path = utf8_path;
}

std::string LogGetFilePath()
{
    qzlogstate& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.file_path;
}

void LogFailFormattingForTest(uint32_t times)
{
    g_format_failures_for_test.store(times, std::memory_order_relaxed);
}

void LogSetClock(double (*seconds)())
{
    g_log_clock.store(seconds, std::memory_order_release);
}
