#include "converter/qzconverter_state.h"

#include <mutex>

#include "base/qzlog.h"

namespace {

constexpr qzhashedname kConverterTag("nbvx4_cc");

struct unused_textures {
    std::mutex lock;
    vecn<qzstring> names;
};

// Built on first use so that an append from a static initialiser finds it.
unused_textures& UnusedTextures()
{
    static unused_textures list;
    return list;
}

void LogText(bool is_error, const qzhashedname& format, const char16_t* units, uint64_t count)
{
    qzlogargs args;
    args.AddUtf8(units, count);
    LogMessage(is_error, kConverterTag, format, args);
}

void LogTextCount(const qzhashedname& format, const char16_t* units, uint64_t count, uint32_t n)
{
    qzlogargs args;
    args.AddUtf8(units, count).AddUInt(n);
    LogMessage(true, kConverterTag, format, args);
}

}  // namespace

void AddUnusedTexture(const qzstring& name)
{
    unused_textures& list = UnusedTextures();
    std::lock_guard<std::mutex> guard(list.lock);
    list.names.Push(name);
}

const vecn<qzstring>& GetUnusedTextures()
{
    return UnusedTextures().names;
}

void LogConverterInfo(const qzhashedname& format)
{
    LogMessage(false, kConverterTag, format);
}

void LogConverterInfoText(const qzhashedname& format, const qzstring& text)
{
    LogText(false, format, text.Data(), text.Length());
}
void LogConverterInfoText(const qzhashedname& format, const qzpath& text)
{
    LogText(false, format, text.Data(), text.Length());
}
void LogConverterErrorText(const qzhashedname& format, const qzstring& text)
{
    LogText(true, format, text.Data(), text.Length());
}
void LogConverterErrorText(const qzhashedname& format, const qzpath& text)
{
    LogText(true, format, text.Data(), text.Length());
}
void LogConverterErrorCount(const qzhashedname& format, const qzstring& text, uint32_t count)
{
    LogTextCount(format, text.Data(), text.Length(), count);
}
void LogConverterErrorCount(const qzhashedname& format, const qzpath& text, uint32_t count)
{
    LogTextCount(format, text.Data(), text.Length(), count);
}
