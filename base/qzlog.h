#pragma once
// The message log. Every message of the system goes through LogMessage: it
// formats the text from a format literal and a typed argument list, starts
// every line with the seconds since the timer module started ("%12.2f"),
// optionally "-" and the component's tag, then ':' and blanks up to the text
// column, and writes it to "qz.log" in the working folder (opened, appended
// and closed per message) and, from LogInit on, to standard output.
//
// A message that does not end in '\n' is continued by the next message on
// the same line; on a thread working for the pool (LogBeginWork), by the
// next message of that thread only, and the line is written once it ends
// (see LogBeginWork). A line longer than 65536 bytes loses its middle, never
// its end (the reason and count of an error follow the names it holds) nor
// its '\n'. Error messages begin with "ERROR:  ".
//
// Thread safety: LogMessage may be called from any thread at any time, also
// during static initialisation and destruction. Formatting runs in parallel
// in one of 256 message records; line assembly and writing run under one
// lock, so lines never interleave. What formatting throws (std::bad_alloc)
// reaches the caller, its record given back.
#include "base/qzhash.h"
#include "base/qzstring.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a qzlogarg slot holds; the slot's type alone decides how it prints
// (the conversion letter of the format only ends the conversion).
enum qzlogargtype : uint8_t {
    kQzLogInt64 = 0,        // value: int64, printed with the conversion as 64-bit 'd'
    kQzLogUInt64 = 1,       // value: uint64, printed as 64-bit 'u'
    kQzLogFloat32 = 2,      // value: pointer to float, widened, printed as 'f'
    kQzLogFloat64 = 3,      // value: pointer to double, printed as 'f'
    kQzLogByte = 4,         // value: low byte, printed as type 0 (bools print 0 or 1)
    kQzLogVector2d = 5,     // value: pointer to 2 doubles: "(a b)"
    kQzLogVector3d = 6,     // value: pointer to 3 doubles: "(a b c)"
    kQzLogVector4d = 7,     // value: pointer to 4 doubles: "(a b c d)"
    kQzLogVector2f = 8,     // value: pointer to 2 floats, widened
    kQzLogVector3f = 9,     // value: pointer to 3 floats
    kQzLogVector4f = 10,    // value: pointer to 4 floats
    kQzLogName = 11,        // value: pointer to a qzhashedname: its bytes up to its length or a NUL
    kQzLogText16 = 12,      // value: pointer to 16-bit units, length units: below 256 as the byte, others '?'
    kQzLogText8 = 13,       // value: pointer to bytes, length bytes (an 8-bit engine string)
    kQzLogChars = 14,       // value: pointer to chars: exactly length bytes
    kQzLogText16Low = 15,   // value: pointer to 16-bit units, length units: the low byte of each
    kQzLogCString = 16,     // value: pointer to chars: length bytes, or up to a NUL when length is 0
    kQzLogText16Utf8 = 17,  // value: pointer to 16-bit units, length units: as UTF-8 (see AddPath)
};

struct qzlogarg {
    uint64_t value;   // integer, byte or pointer, by type
    uint32_t length;  // for the text types
    uint8_t type;     // a qzlogargtype
};

// The argument list of one message: up to 12 slots, all zeroed at
// construction, so a conversion without a filled slot prints 0. The Add
// functions fill the next slot and ignore arguments past the twelfth. The
// pointers must stay valid until LogMessage returns.
struct qzlogargs {
    static constexpr uint32_t kMaxSlots = 12;

    uint32_t count = 0;
    qzlogarg slots[kMaxSlots] = {};

    qzlogargs& AddInt(int64_t v) { return Put(static_cast<uint64_t>(v), 0, kQzLogInt64); }
    qzlogargs& AddUInt(uint64_t v) { return Put(v, 0, kQzLogUInt64); }
    qzlogargs& AddBool(bool v) { return Put(v ? 1 : 0, 0, kQzLogByte); }
    qzlogargs& AddFloat(const float* v) { return PutPointer(v, 0, kQzLogFloat32); }
    qzlogargs& AddDouble(const double* v) { return PutPointer(v, 0, kQzLogFloat64); }
    // count 2, 3 or 4 doubles / floats, printed in parentheses; any other
    // count fills a slot that prints nothing.
    qzlogargs& AddVector(const double* v, uint32_t count)
    {
        return PutPointer(v, 0, VectorType(kQzLogVector2d, count));
    }
    qzlogargs& AddVector(const float* v, uint32_t count) { return PutPointer(v, 0, VectorType(kQzLogVector2f, count)); }
    qzlogargs& AddName(const qzhashedname* v) { return PutPointer(v, 0, kQzLogName); }
    // 16-bit text (an engine string or path): units of 256 or more print
    // as '?'; with low_bytes set, as their low byte instead.
    qzlogargs& AddUnits(const char16_t* units, uint64_t count, bool low_bytes = false)
    {
        return PutPointer(units, Length(count), low_bytes ? kQzLogText16Low : kQzLogText16);
    }
    // Exactly count bytes of 8-bit text.
    qzlogargs& AddBytes(const char* text, uint64_t count) { return PutPointer(text, Length(count), kQzLogText8); }
    qzlogargs& AddChars(const char* text, uint32_t count) { return PutPointer(text, count, kQzLogChars); }
    // A NUL-terminated string; null prints nothing.
    qzlogargs& AddText(const char* text) { return PutPointer(text, 0, kQzLogCString); }
    qzlogargs& AddText(const std::string& text) { return AddBytes(text.data(), text.size()); }
    // 16-bit text as UTF-8: surrogate pairs as one character, a unit that
    // stands for a byte of a name that is not UTF-8 (0xDC80-0xDCFF) as
    // "\xNN", any other lone surrogate as U+FFFD, so the log stays UTF-8.
    qzlogargs& AddUtf8(const char16_t* units, uint64_t count)
    {
        return PutPointer(units, Length(count), kQzLogText16Utf8);
    }
    // Engine strings: qzstring prints units of 256 or more as '?'; paths
    // (AddPath, also for a qzstring) print as UTF-8, so that every name the
    // file layer lists reads in the log as it reads on disk.
    qzlogargs& AddString(const qzstring& text) { return AddUnits(text.Data(), text.Length(), false); }
    qzlogargs& AddString(const qzstring8u& text) { return AddBytes(text.Data(), text.Length()); }
    qzlogargs& AddPath(const qzpath& path) { return AddUtf8(path.Data(), path.Length()); }
    qzlogargs& AddPath(const qzstring& text) { return AddUtf8(text.Data(), text.Length()); }

 private:
    static uint32_t Length(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }
    static constexpr uint8_t kUnknownType = 0xFF;  // prints nothing
    static uint8_t VectorType(uint8_t two, uint32_t count)
    {
        return count >= 2 && count <= 4 ? static_cast<uint8_t>(two + count - 2) : kUnknownType;
    }
    qzlogargs& PutPointer(const void* p, uint32_t length, uint8_t type)
    {
        return Put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)), length, type);
    }
    qzlogargs& Put(uint64_t value, uint32_t length, uint8_t type)
    {
        if (count < kMaxSlots)
            slots[count++] = qzlogarg{value, length, type};
        return *this;
    }
};

// Logs one message. Never fails visibly: an unopenable log file skips the
// file write, a conversion without a letter drops the rest of the format,
// a numeric conversion of 8 or more bytes (or with anything but flags,
// width and precision) prints nothing, and conversions past the twelfth
// slot print nothing. Blocks only for the lock and, while 256 messages are
// in flight, until a record is free. Memory running out while the message
// is formatted throws std::bad_alloc to the caller; nothing of the message
// is written or held then.
void LogMessage(bool is_error, const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args);
void LogMessage(bool is_error, const qzhashedname& tag, const qzhashedname& format);

// LogMessage for a line the main routine's log gives once: from LogInit on,
// a line of the same text already written is not written again (before
// LogInit, as in a tool or a library's test, it is written every time). A
// held one counts when it is written (LogWriteHeld), so that held lines
// dropped unwritten leave it to be said later. For a fact about a file that
// several steps of a run meet (a file that cannot be read: its up-to-date
// test, then its reader).
void LogMessageOnce(bool is_error, const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args);

// Messages held back: formatted as LogMessage would, not yet written.
struct qzlog_held {
    struct message {
        qzhashedname tag;
        std::string text;   // "ERROR:  " included for errors
        bool once = false;  // from LogMessageOnce
    };
    std::vector<message> messages;
};

// While it lives, every message its thread logs goes into `held` instead of
// the log; LogWriteHeld writes them later, from any thread. For work split
// over threads whose lines must come out in the order one thread would give
// them. Scopes nest: the innermost holds. The stamp of a held line is the
// time it is written.
class qzlog_hold {
 public:
    explicit qzlog_hold(qzlog_held& held);
    ~qzlog_hold();
    qzlog_hold(const qzlog_hold&) = delete;
    qzlog_hold& operator=(const qzlog_hold&) = delete;

 private:
    qzlog_held* outer_;
};

// Writes the held messages in the order they were logged and empties the
// list; inside a hold of another list, they join that list instead.
void LogWriteHeld(qzlog_held& held);

// Starts the log for the main routine: writes what is held, empties the log
// file, reserves the text buffer, turns the console echo on and has the
// LogMessageOnce lines said once from now on. Called once, after module
// start-up.
void LogInit();

// Holds the log file for this process until it ends (an exclusive flock),
// so that a second run in the same working folder neither empties nor
// writes into the log of a run that is still going. Waits while another
// process holds it, after one line on the console only,
// "waiting for log file '%s' held by process %d\n" (0 when the holder is
// not known). The main routine calls it first, before any message reaches
// the file and before it takes any other lock, so that a run waiting here
// holds none another run could wait for. A held log file is written
// through its handle, so that its lines need no descriptor of their own. A
// log file that cannot be locked (a pipe, a device, a file system without
// locks) is not held, and the log goes on as before; so does one that
// cannot be opened, and then the system's error is returned (0 otherwise)
// for the caller to say so, as its lines may not reach it. Later calls for
// the same path do nothing. A log path that reaches a file `refused` gives
// true for (by its name, links followed: a link to a lock file of the
// program) is neither held nor written, and EDEADLK is returned: holding
// it would take that lock before its turn in the order of a run's locks,
// where runs could wait crosswise, or a run on itself.
int LogHoldFile(const std::function<bool(const std::string& name)>& refused = nullptr);

// Marks the calling thread as working on one piece of pool work (an image's
// conversion) until the matching LogEndWork; calls nest. Meanwhile a line
// it begins is held and written whole once it ends it; a line still open at
// LogEndWork goes into the log as far as it got, and the next message of a
// thread outside the pool, or of this thread, goes on with it.
void LogBeginWork();
void LogEndWork();

// Writes every held line as far as it got (as LogEndWork does): for the end
// of a run, so that nothing logged is lost.
void LogFlush();

// Whether line prefixes carry "-" and the tag (on until the main routine
// switches it off), and the minimum length of the prefix in bytes (38 until
// the main routine sets 16). Both take the log's lock.
void LogSetShowTag(bool show);
// The clock of the time stamps: seconds since the run started. The timer
// module installs it when it starts (the log stands below the timer); until
// then every stamp is 0.
void LogSetClock(double (*seconds)());
void LogSetTextColumn(uint32_t column);

// The log file, "qz.log" (relative: the working folder) unless changed;
// for tools and tests that keep their log elsewhere. Takes the lock.
inline constexpr const char* kDefaultLogFile = "qz.log";
void LogSetFilePath(const std::string& utf8_path);
std::string LogGetFilePath();

// A test hook: the next `times` messages throw std::bad_alloc while they are
// formatted, as they would when memory runs out. 0 (never in a run) fails
// none.
void LogFailFormattingForTest(uint32_t times);

// Append one number formatted by conv (the conversion text from '%' up to,
// not including, its letter) to message; nothing when conv is 8 bytes or
// longer or holds anything but flags, width and precision. At most 63 bytes
// are appended.
void LogAppendInteger(std::string& message, const char* conv, size_t conv_length, int64_t value);
void LogAppendUnsigned(std::string& message, const char* conv, size_t conv_length, uint64_t value);
void LogAppendFloat(std::string& message, const char* conv, size_t conv_length, double value);
