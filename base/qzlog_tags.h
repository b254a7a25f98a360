#pragma once
// Every log tag of the system, defined once. A tag names the component that
// logs a line; tools that read "qz.log" key on them, so the texts never
// change.
#include "base/qzhash.h"

inline constexpr qzhashedname kTagConverter("nbvx4_cc");
inline constexpr qzhashedname kTagPropertyFile("qzfile_properties");
inline constexpr qzhashedname kTagPropertyFileCompressed("qzfile_properties_compressed");
inline constexpr qzhashedname kTagNodeDocument("qzfile");
inline constexpr qzhashedname kTagCompress("qzcompress");
inline constexpr qzhashedname kTagBlowfish("qzblfi");
inline constexpr qzhashedname kTagModule("qzmodule");
inline constexpr qzhashedname kTagTimer("qzsystimer");
inline constexpr qzhashedname kTagMisc("qzsysmisc");
inline constexpr qzhashedname kTagSound("qzsyssound");
inline constexpr qzhashedname kTagThreadPool("tp");
inline constexpr qzhashedname kTagFile("win_file");
inline constexpr qzhashedname kTagImage("qzimage");
inline constexpr qzhashedname kTagImageUtility("qzimage_utility");
inline constexpr qzhashedname kTagModel("qzxgl");
inline constexpr qzhashedname kTagCultivation("qzterrain_cultivation");
inline constexpr qzhashedname kTagExchange("ostev-exporter");
inline constexpr qzhashedname kTagTextureCompress("texture-compress");
inline constexpr qzhashedname kTagDummy("dummy");
inline constexpr qzhashedname kTagWavSound("convert_wav_sound");
