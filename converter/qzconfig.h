#pragma once
// The converter's configuration: the root record of the configuration file,
// its folder pairs and their geometry settings. The texture settings entry
// lives in texture/qzconfig_texture_settings.h. Defaults are what a record holds for
// every property its file leaves out. Folder values end in '/': paths are
// joined by plain concatenation.
//
// The main routine loads, completes and validates one configuration before
// any folder job starts; afterwards it is only read, so nothing locks it.
#include <cstdint>
#include <string_view>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "texture/qzconfig_texture_settings.h"
#include "property/qzregister.h"
#include "texture/qztexture_types.h"

struct qz_config_geometry_settings {
    bool write_object_summary = false;
    bool transform_identity = false;
    bool flip_texcoord0_y = false;
    float collision_mesh_quality = 1.0f;
    bool create_mesh_max_points = false;
    uint32_t max_points = 100;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qz_config_geometry_settings, "qz_config_geometry_settings",
                   qzfield("write_object_summary", &self::write_object_summary),
                   qzfield("transform_identity", &self::transform_identity),
                   qzfield("flip_texcoord0_y", &self::flip_texcoord0_y),
                   qzfield("collision_mesh_quality", &self::collision_mesh_quality),
                   qzfield("create_mesh_max_points", &self::create_mesh_max_points),
                   qzfield("max_points", &self::max_points))

struct qz_config_folderpair {
    qzstring input_folder{"./"};
    qzstring output_folder{"./output/"};
    // "default", "place", "poi" or "xref", compared exactly.
    qzstring type{"default"};
    // Levels of subfolders converted below the input folder (0: none).
    uint32_t recurse_level = 1024;
    // Name the output folder after the folder's last name instead of its path
    // below the input folder.
    bool use_last_folder_as_output = false;
    vecn<qzstring> textures_shared;
    // Extensions handled, without the dot; a folder's files go in this order.
    vecn<qzstring> file_types;
    // The first entry with a matching pattern converts an image.
    vecn<qz_config_texture_settings> texture_settings;
    qz_config_geometry_settings geometry_settings;
    vecn<qzstring8u> airports_filter;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qz_config_folderpair, "qz_config_folderpair", qzfield("input_folder", &self::input_folder),
                   qzfield("output_folder", &self::output_folder), qzfield("type", &self::type),
                   qzfield("recurse_level", &self::recurse_level),
                   qzfield("use_last_folder_as_output", &self::use_last_folder_as_output),
                   qzfield("textures_shared", &self::textures_shared), qzfield("file_types", &self::file_types),
                   qzfield("texture_settings", &self::texture_settings),
                   qzfield("geometry_settings", &self::geometry_settings),
                   qzfield("airports_filter", &self::airports_filter))

struct qz_config {
    vecn<qz_config_folderpair> folder_pairs;
    // Empty: the user's documents folder + "/Nimbora VX 4/".
    qzstring base_output_folder;
    qzstring base_output_folder_file_bundles;
    // Given to every texture settings entry whose type is empty.
    qzstring8u texture_base_type{"ttx_dxt"};
    bool continue_on_error = false;
    // One folder job at a time (a folder's images still go in parallel).
    bool single_threaded = false;
    bool write_text_format = false;
    // 2 or more: a line for every file that is up to date.
    uint32_t verbose_mode = 0;
    // Keys of enciphered node documents; never built into the program.
    vecn<qzstring8u> document_keys;

    static const qzproperty_type& GetTypeDescriptor();
};

// Files hold folder_pairs after the two base folders and the base type.
QZ_TYPE_DESCRIPTOR(qz_config, "qz_config", qzfield("base_output_folder", &self::base_output_folder),
                   qzfield("base_output_folder_file_bundles", &self::base_output_folder_file_bundles),
                   qzfield("texture_base_type", &self::texture_base_type), qzfield("folder_pairs", &self::folder_pairs),
                   qzfield("continue_on_error", &self::continue_on_error),
                   qzfield("single_threaded", &self::single_threaded),
                   qzfield("write_text_format", &self::write_text_format), qzfield("verbose_mode", &self::verbose_mode),
                   qzfield("document_keys", &self::document_keys))

// True when `type` names a texture type the configuration may use
// (TextureTypes() rows that are accepted), compared byte by byte.
bool IsKnownTextureType(const qzstring8u& type);

// Fills an empty entry type with `base_type` (or "ttx_dxt" when that is
// empty too), lower-cases it and points the entry at the type's row (null
// for a type the configuration may not use).
void CompleteTextureType(qz_config_texture_settings& settings, const qzstring8u& base_type);

// True for the four folder types.
bool IsKnownFolderType(const qzstring& type);

// Lines that follow a validation error of folder pair `index` (its
// position in the file, from 0), naming the pair by its index and input
// folder: what the type must be, that it has no file types, and which of
// its texture settings names an unknown type.
void ExplainFolderType(const qz_config_folderpair& pair, uint64_t index);
void ExplainNoFileTypes(const qz_config_folderpair& pair, uint64_t index);
void ExplainTextureType(const qz_config_folderpair& pair, uint64_t index, uint64_t setting);
