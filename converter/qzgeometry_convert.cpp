#include "converter/qzgeometry_convert.h"

#include <vector>

#include "base/qzlog_tags.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qznodedoc_geometry.h"
#include "geometry/qznormal_smoothing.h"

namespace {

// Corners of marked faces take the normals of unmarked corners closer than
// this (model units, metres for every exporter we know).
constexpr double kSmoothingDistance = 0.001;
// A stem is the collision geometry's name less this many characters:
// "_orig__collision" and "__collision" with five characters of variant
// ("rock_orig__collision" serves "rock" and "rockface").
constexpr uint64_t kStemCut = 16;

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsNamed(std::string_view candidate, std::string_view name, std::string_view suffix)
{
    return candidate.size() == name.size() + suffix.size() && candidate.substr(0, name.size()) == name &&
           candidate.substr(name.size()) == suffix;
}

uint32_t ReportLoadFailure(const qzconversion_context& context, const qzpath& path)
{
    qzlogargs args;
    args.AddPath(path);
    return ReportError(context, kTagConverter, "(loading '%s' failed. errors=%u)\n\n", args);
}

}  // namespace

qzfile_document_keys DocumentKeys(const qz_config& config)
{
    qzfile_document_keys keys;
    for (uint64_t i = 0; i < 3 && i < config.document_keys.Count(); ++i)
        keys.keys[i] = config.document_keys[i];
    return keys;
}

bool LoadSourceGeometry(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                        const qzfile_document_keys& keys)
{
    // Exactly "tgi": an upper-case "TGI" goes to the node-document reader,
    // which is how such files have always been read.
    if (path.GetExtension() == qzstring8u("tgi")) {
        qzxglscene_impexp exchange = LoadImpexpScene(context, path);
        if (exchange.geometry_list.Count() == 0 && exchange.virtual_geometry_list.Count() == 0) {
            ReportLoadFailure(context, path);
            return false;
        }
        for (uint64_t g = 0; g < exchange.geometry_list.Count(); ++g) {
            if (HasMarkedFaces(exchange.geometry_list[g]))
                ProcessNormalSmoothing(exchange.geometry_list[g], kSmoothingDistance, context.verbose_mode >= 2);
        }
        exchange.ConvertToScene(scene);
        return true;
    }
    if (LoadQzfileGeometry(context, path, scene, keys) <= 0) {
        ReportLoadFailure(context, path);
        return false;
    }
    return true;
}

uint32_t ExtractCollisionGeometries(qzxglscene& scene, vecn_owned<qzxglgeometry>& collisions)
{
    // The owned list cannot move a record from one place to another, so the
    // pointers are taken out, rearranged and given back.
    std::vector<qzxglgeometry*> kept;
    kept.reserve(scene.geometry_list.Count());
    for (uint64_t i = 0; i < scene.geometry_list.Count(); ++i)
        kept.push_back(scene.geometry_list.Release(i));
    scene.geometry_list.DeleteAll();

    uint32_t moved = 0;
    for (size_t i = 0; i < kept.size();) {
        qzxglgeometry* geometry = kept[i];
        if (geometry == nullptr || !EndsWith(geometry->name.View(), kCollisionSuffix)) {
            ++i;
            continue;
        }
        collisions.Push(geometry);
        kept[i] = kept.back();
        kept.pop_back();
        ++moved;
    }
    for (qzxglgeometry* geometry : kept)
        scene.geometry_list.Push(geometry);
    return moved;
}

void ClearCollisionMesh(qzxglgeometry& geometry)
{
    // A new mesh holds no lists, radius -1 and the empty box.
    geometry.mesh_collision = qzxglmesh();
}

int64_t FindPremadeCollision(const qzstring8u& name, const vecn_owned<qzxglgeometry>& collisions, bool by_prefix)
{
    const std::string_view wanted = name.View();
    for (uint64_t i = 0; i < collisions.Count(); ++i) {
        if (collisions[i] == nullptr)
            continue;
        const std::string_view candidate = collisions[i]->name.View();
        if (IsNamed(candidate, wanted, kCollisionSuffix) || IsNamed(candidate, wanted, kOriginalCollisionSuffix))
            return static_cast<int64_t>(i);
    }
    if (!by_prefix)
        return -1;
    for (uint64_t i = 0; i < collisions.Count(); ++i) {
        if (collisions[i] == nullptr)
            continue;
        const std::string_view candidate = collisions[i]->name.View();
        const std::string_view stem =
            candidate.size() < kStemCut ? candidate : candidate.substr(0, candidate.size() - kStemCut);
        // An empty stem would serve every geometry of the file.
        if (!stem.empty() && wanted.substr(0, stem.size()) == stem)
            return static_cast<int64_t>(i);
    }
    return -1;
}
