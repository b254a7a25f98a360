#pragma once
// Fixed numbers of the property system: the type ids that the basic value
// types carry instead of their name hash, and the property flags. Files
// label every value chunk with these ids, so they never change.
#include <cstdint>

namespace qzpropertyids {

// Basic value types with a fixed id (none of these is the hash of a name).
inline constexpr uint64_t kBool = 0xc101010101010101ull;
inline constexpr uint64_t kInt32 = 0xc34634723ed123a2ull;
inline constexpr uint64_t kInt64 = 0x9fde9219ac209addull;
inline constexpr uint64_t kUInt8 = 0x020202020256769eull;
inline constexpr uint64_t kUInt32 = 0xc23e709884af8c9eull;
inline constexpr uint64_t kUInt64 = 0xf382702ad28e62bcull;
inline constexpr uint64_t kFloat32 = 0xb8eaac75a0647f08ull;
inline constexpr uint64_t kFloat64 = 0xb82349a9e5cba34full;
inline constexpr uint64_t kVector2Float32 = 0x8a8e9f739a901835ull;
inline constexpr uint64_t kVector3Float32 = 0xa343cd24ade23425ull;
inline constexpr uint64_t kVector4Float32 = 0x64457f37658e3789ull;
inline constexpr uint64_t kVector2Float64 = 0xba736781080a9c0full;
inline constexpr uint64_t kVector3Float64 = 0xa343a2d3a4c23425ull;
inline constexpr uint64_t kVector4Float64 = 0x6445a21d8de3a4c9ull;
inline constexpr uint64_t kMatrix4Float64 = 0x39890127a0ef821aull;
inline constexpr uint64_t kString8 = 0xa428768cbd736e62ull;
// "quaternion_float64" and "string8u" take the hash of their name; both
// fixed-capacity string types take the hash of "qzstringt8c" (see the
// descriptors themselves).

// Property flag: list elements or the pointee carry their own dynamic type,
// which the files then record. No property of this system sets it.
inline constexpr uint32_t kFlagPolymorphic = 0x100000u;

// Room of the property list's first block; later blocks grow by half.
inline constexpr uint64_t kMinPropertyListCapacity = 4;

}  // namespace qzpropertyids
