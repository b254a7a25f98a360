/*
 * Declares two test records and their property descriptors: an element record, and a sink whose
 * members span scalars, vectors, a matrix, a quaternion, several string kinds, lists, fixed
 * arrays, nested records and four private values reached only through getter and setter pairs.
 * Each QZ_TYPE_DESCRIPTOR call binds members to name strings, and a property is later found by the
 * hash of such a name. Member initializers give a fresh record its defaults, which is the baseline
 * a loaded record is compared with.
 */
#pragma once
// A test record with one property of every kind, in a fixed order, with
// defaults that differ from zero where a kind has one to keep. The property
// tests use it to walk every kind; the property-file tests round-trip it.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

// Element record of the record lists and the embedded record.
struct qzkitchen_item {
    qzstring8u name;
    // The id of -1 and position of {1, 2, 3} are not zero, so an element whose chunk lacks them
    // can be told apart from one that was read as zeros.
    int32_t id = -1;
    qzvector3d position{1, 2, 3};

    static const qzproperty_type& GetTypeDescriptor();
};
// These name strings are the ones KitchenProperty and the file tests hash to reach a property.
QZ_TYPE_DESCRIPTOR(qzkitchen_item, "qzkitchen_item", qzfield("name", &self::name), qzfield("id", &self::id),
                   qzfield("position", &self::position))

struct qzkitchen_sink {
    // Value kinds.
    bool flag = true;
    int32_t i32 = -7;
    int64_t i64 = -8;
    uint8_t u8 = 9;
    uint32_t u32 = 10;
    uint64_t u64 = 11;
    float f32 = 0.5f;
    double f64 = 0.25;
    qzvector2f v2f{1, 2};
    qzvector3f v3f{1, 2, 3};
    qzvector4f v4f{1, 2, 3, 4};
    qzvector2d v2d{5, 6};
    qzvector3d v3d{5, 6, 7};
    // m4d and qd have no initializer here, so their defaults are whatever their own types start
    // with.
    qzmatrix4d m4d;
    qzquaterniond qd;
    qzstring s8{"text"};
    qzstring8u s8u{"bytes"};
    qzstringt8c<8> t8;
    qzstringt8c<16> t16;
    // Lists of values.
    vecn<uint8_t> list_u8;
    vecn<uint32_t> list_u32;
    vecn<float> list_f32;
    vecn_inline<float, 4> list_f32_inline;
    vecn<double> list_f64;
    vecn<qzvector3f> list_v3f;
    vecn<qzvector3d> list_v3d;
    vecn<qzvector4d> list_v4d;
    vecn<qzstring> list_s8;
    vecn<qzstring8u> list_s8u;
    vecn_fixed<qzvector2f, 16> points;
    // Arrays.
    uint32_t array_u32_3[3] = {0xffffffffu, 0xffffffffu, 0xffffffffu};
    uint32_t array_u32_4[4] = {1, 2, 3, 4};
    int32_t array_i32[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // These arrays start at zero, and FillSink in the file tests leaves them that way.
    float array_f32[2] = {0, 0};
    uint64_t array_u64[2] = {0, 0};
    int64_t array_i64[2] = {0, 0};
    qzvector3d array_v3d[2];
    // Records.
    qzkitchen_item item;
    vecn<qzkitchen_item> items;
    vecn_inline<qzkitchen_item, 1> items_inline;
    vecn_owned<qzkitchen_item> owned;

    // Values behind accessors.
    qzstring8u GetChannel() const { return channel_; }
    void SetChannel(const qzstring8u& value) { channel_ = value; }
    qzstring GetLabel() const { return label_; }
    void SetLabel(const qzstring& value) { label_ = value; }
    bool GetRepeat() const { return repeat_; }
    void SetRepeat(bool value) { repeat_ = value; }
    float GetScale() const { return scale_; }
    void SetScale(float value) { scale_ = value; }

    static const qzproperty_type& GetTypeDescriptor();

 private:
    // channel_ and scale_ start away from zero, while label_ starts empty and repeat_ starts
    // false.
    qzstring8u channel_{"diffuse"};
    qzstring label_;
    bool repeat_ = false;
    float scale_ = 1.0f;
};
// The sink's property names match its member names, and the four accessor entries come after all
// the plain fields.
QZ_TYPE_DESCRIPTOR(
    qzkitchen_sink, "qzkitchen_sink", qzfield("flag", &self::flag), qzfield("i32", &self::i32),
    qzfield("i64", &self::i64), qzfield("u8", &self::u8), qzfield("u32", &self::u32), qzfield("u64", &self::u64),
    qzfield("f32", &self::f32), qzfield("f64", &self::f64), qzfield("v2f", &self::v2f), qzfield("v3f", &self::v3f),
    qzfield("v4f", &self::v4f), qzfield("v2d", &self::v2d), qzfield("v3d", &self::v3d), qzfield("m4d", &self::m4d),
    qzfield("qd", &self::qd), qzfield("s8", &self::s8), qzfield("s8u", &self::s8u), qzfield("t8", &self::t8),
    qzfield("t16", &self::t16), qzfield("list_u8", &self::list_u8), qzfield("list_u32", &self::list_u32),
    qzfield("list_f32", &self::list_f32), qzfield("list_f32_inline", &self::list_f32_inline),
    qzfield("list_f64", &self::list_f64), qzfield("list_v3f", &self::list_v3f), qzfield("list_v3d", &self::list_v3d),
    qzfield("list_v4d", &self::list_v4d), qzfield("list_s8", &self::list_s8), qzfield("list_s8u", &self::list_s8u),
    qzfield("points", &self::points), qzfield("array_u32_3", &self::array_u32_3),
    qzfield("array_u32_4", &self::array_u32_4), qzfield("array_i32", &self::array_i32),
    qzfield("array_f32", &self::array_f32), qzfield("array_u64", &self::array_u64),
    qzfield("array_i64", &self::array_i64), qzfield("array_v3d", &self::array_v3d), qzfield("item", &self::item),
    qzfield("items", &self::items), qzfield("items_inline", &self::items_inline), qzfield("owned", &self::owned),
    qzaccessor<&self::GetChannel, &self::SetChannel>("channel"), qzaccessor<&self::GetLabel, &self::SetLabel>("label"),
    qzaccessor<&self::GetRepeat, &self::SetRepeat>("repeat"), qzaccessor<&self::GetScale, &self::SetScale>("scale"))

// Property of the kitchen sink by name; null when it has none.
const qzproperty* KitchenProperty(const char* name);
