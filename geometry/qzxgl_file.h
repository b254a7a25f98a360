#pragma once
// ".qzb" geometry files (a property file whose root is a qzxglscene, in any
// of the three forms) and ".qzi" scene summaries (a text property file
// whose root is a qzxglscene_info).
//
// Each call touches only the scene and files its caller hands it, so
// several folder jobs may load and save at the same time.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "geometry/qzxgl_model.h"

// Results of LoadGeometryFile.
inline constexpr int32_t kGeometryLoaded = 1;
inline constexpr int32_t kGeometryNotFound = -1;    // missing, unreadable or empty file
inline constexpr int32_t kGeometryLoadFailed = -2;  // not loadable as a geometry file

// Writes the scene: as a text property file with `as_text`, otherwise in the
// binary form with `mode` (0 plain, 2 deflate-compressed, any other value
// LZHAM-compressed). True when the whole file was written; failures are
// logged by the property-file writer. The scene is not changed.
bool SaveGeometryFile(const qzpath& path, const qzxglscene& scene, uint8_t mode, bool as_text);

// Loads the file and merges it into `scene` (ReadGeometryFile).
// kGeometryNotFound, logged as "(geometry '%s' not found)", when the file
// has no byte; kGeometryLoadFailed, logged as "(error loading geometry
// '%s')", when it does not load. Neither is counted (the caller reports
// the failed file). `scene` is untouched on failure.
int32_t LoadGeometryFile(const qzconversion_context& context, const qzpath& path, qzxglscene& scene);

// The loading step: reads the file into a temporary scene, drops invalid
// patches and collision meshes (DropInvalidPatches, counted), resolves its
// references (dropping those that name no geometry of the file), refreshes
// the materials' uv scales and merges it into `scene`. 1 on success, -1
// (scene untouched) when the property file does not load.
int32_t ReadGeometryFile(const qzconversion_context& context, const qzpath& path, qzxglscene& scene);

// Writes `info` as a text file next to the geometry file: same folder and
// name, extension "qzi"; `info.filename` becomes the geometry file's name
// without folder and extension. True when written.
bool SaveSceneInfo(const qzpath& geometry_path, qzxglscene_info& info);
