#pragma once
// Process-wide state shared by every job of the converter: five counters
// and the list of textures that no geometry uses, plus the converter's log
// calls (tag "nbvx4_cc").
//
// The counters start at 0, are never reset and change only by atomic
// increments; a message quoting a count quotes the value its own increment
// returned (RaiseCounter), so two threads raising the error counter once
// each quote 1 and 2. They are constant-initialised, so they may be raised
// during static initialisation too.
#include <atomic>
#include <cstdint>

#include "base/qzhash.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"

inline constinit std::atomic<uint32_t> error_counter{0};
inline constinit std::atomic<uint32_t> copied_files_counter{0};
inline constinit std::atomic<uint32_t> texture_counter{0};
inline constinit std::atomic<uint32_t> sound_counter{0};
inline constinit std::atomic<uint32_t> geometry_counter{0};

// Adds `n` and returns the new value. Thread safe.
inline uint32_t AddToCounter(std::atomic<uint32_t>& counter, uint32_t n)
{
    return counter.fetch_add(n, std::memory_order_relaxed) + n;
}

// Appends a texture name to the unused-texture list; appends from several
// threads are serialised, none is lost.
void AddUnusedTexture(const qzstring& name);

// The unused-texture list. Read it only when no job can append any more
// (the summary after the last folder job); it is not locked.
const vecn<qzstring>& GetUnusedTextures();

// Converter log lines. The text arguments print as UTF-8 (qzlogargs::AddUtf8).
void LogConverterInfo(const qzhashedname& format);
void LogConverterInfoText(const qzhashedname& format, const qzstring& text);
void LogConverterInfoText(const qzhashedname& format, const qzpath& text);
void LogConverterErrorText(const qzhashedname& format, const qzstring& text);
void LogConverterErrorText(const qzhashedname& format, const qzpath& text);
void LogConverterErrorCount(const qzhashedname& format, const qzstring& text, uint32_t count);
void LogConverterErrorCount(const qzhashedname& format, const qzpath& text, uint32_t count);
