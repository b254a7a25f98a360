#pragma once
// Key-framed animations ("qza" files): bones with key frames, and sequences
// that move named geometries through key frames. The converter does not
// interpret the motion: it reads an animation in any property-file form and
// writes it again, compressed.
//
// Records belong to their caller; load and save touch only the records and
// files they are given, so several folder jobs may use them at once.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "property/qzsysfile_bundle.h"

// One key frame.
struct qzxgl_animation_frame {
    double time = 0.0;
    qzvector3d position;
    qzquaterniond orientation;  // (1, 0, 0, 0)

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxgl_animation_frame, "qzxgl_animation_frame", qzfield("time", &self::time),
                   qzfield("position", &self::position), qzfield("orientation", &self::orientation))

struct qzxgl_animation_bone {
    uint32_t id = 0;
    qzxgl_animation_frame base_position;
    vecn<qzxgl_animation_frame> frame_data_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxgl_animation_bone, "qzxgl_animation_bone", qzfield("id", &self::id),
                   qzfield("base_position", &self::base_position), qzfield("frame_data_list", &self::frame_data_list))

struct qzxgl_animation_sequence {
    vecn<qzstring8u> geometry_name_list;  // lower-cased when loaded
    qzstring8u geometry_name;             // lower-cased when loaded
    vecn<qzxgl_animation_frame> frame_data_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxgl_animation_sequence, "qzxgl_animation_sequence",
                   qzfield("geometry_name_list", &self::geometry_name_list),
                   qzfield("geometry_name", &self::geometry_name), qzfield("frame_data_list", &self::frame_data_list))

// The root of an animation file.
struct qzxgl_animation {
    double duration = 0.0;
    vecn<qzxgl_animation_bone> bone_list;
    vecn<qzxgl_animation_sequence> sequence_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxgl_animation, "qzxgl_animation", qzfield("duration", &self::duration),
                   qzfield("bone_list", &self::bone_list), qzfield("sequence_list", &self::sequence_list))

// Reads the animation at `path` into `animation`: from `bundle` (may be
// null) when it holds an entry named like the path's file name and that
// entry parses, else from the disk. On success every sequence's geometry
// names are lower-cased ('A'-'Z' only; every other byte stays) and the
// result is true. Failures are reported by the property-file reader only.
bool LoadAnimationFile(qzxgl_animation& animation, const qzpath& path, const qzsysfile_bundle* bundle);

// Writes the compressed binary file (LZHAM, no key) when `binary_path` is
// not empty and the text file when `text_path` is not empty. True when no
// requested write failed (two empty paths write nothing and give true).
bool SaveAnimationFile(const qzxgl_animation& animation, const qzpath& binary_path, const qzpath& text_path);
