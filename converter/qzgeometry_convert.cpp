#include "converter/qzgeometry_convert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzmemory_budget.h"
#include "base/qzsysfile.h"
#include "converter/qzoutput_losses.h"
#include "converter/qzsource_names.h"
#include "converter/qzsource_watch.h"
#include "geometry/qzcollision_mesh.h"
#include "geometry/qzcollision_simplify.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qznodedoc_geometry.h"
#include "geometry/qznormal_smoothing.h"
#include "geometry/qzstrips.h"
#include "geometry/qzweld.h"
#include "geometry/qzxgl_file.h"
#include "geometry/qzxgl_validate.h"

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

// LZHAM block compression, the form every runtime file is shipped in.
constexpr uint8_t kCompressedMode = 1;

// Adds the seconds since `start` to `total` (when measuring) and restarts.
class step_clock {
 public:
    explicit step_clock(qzgeometry_step_times* times) : measuring_(times != nullptr), start_(Now()) {}
    void Charge(double& total)
    {
        if (!measuring_)
            return;
        const double now = Now();
        total += now - start_;
        start_ = now;
    }

 private:
    // A clock of its own: the run's timer module is not started in tools
    // and tests that measure a conversion.
    double Now() const
    {
        if (!measuring_)
            return 0.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool measuring_;
    double start_;
};

uint32_t ReportLoadFailure(const qzconversion_context& context, const qzpath& path)
{
    qzlogargs args;
    args.AddPath(path);
    // Content too large for memory is that file's failure, told as what it is.
    if (AllocationFailed()) {
        ClearAllocationFailure();
        return ReportError(context, kTagConverter, "(out of memory converting '%s'. errors=%u)\n", args);
    }
    return ReportError(context, kTagConverter, "(loading '%s' failed. errors=%u)\n\n", args);
}

// Every patch with a triangle list is welded and strip-optimised; one whose
// strip was kept is drawn from the strip alone. Strip-only patches stay as
// they came.
void OptimizePatches(qzxglgeometry& geometry, bool verbose, qzgeometry_step_times& total, step_clock& clock)
{
    for (uint64_t p = 0; p < geometry.patch_list.Count(); ++p) {
        qzxglpatch& patch = geometry.patch_list[p];
        if (patch.index_list.Count() == 0)
            continue;
        clock.Charge(total.strips);
        WeldPatchVertices(patch);
        clock.Charge(total.weld);
        OptimizePatchStrips(patch, geometry.name, verbose);
        if (patch.strip_index_list.Count() > 0)
            patch.index_list = vecn<uint32_t>();
        clock.Charge(total.strips);
    }
}

void OptimizePatches(const qzconversion_context& context, qzxglscene& scene, qzgeometry_step_times& total,
                     step_clock& clock)
{
    const bool verbose = context.verbose_mode >= 2;
    if (!context.run_tasks) {
        ForEachGeometry(context.run_tasks, scene.geometry_list,
                        [&](qzxglgeometry& geometry) { OptimizePatches(geometry, verbose, total, clock); });
        return;
    }
    // Side by side the weld's share cannot be told from the strips': the
    // whole pass is charged to the strips.
    ForEachGeometry(context.run_tasks, scene.geometry_list, [&](qzxglgeometry& geometry) {
        qzgeometry_step_times unused;
        step_clock silent(nullptr);
        OptimizePatches(geometry, verbose, unused, silent);
    });
    clock.Charge(total.strips);
}

// Moves every geometry's vertices by its matrix, which becomes the identity.
void BakeMatrices(vecn_owned<qzxglgeometry>& geometries)
{
    for (qzxglgeometry* geometry : geometries) {
        if (geometry == nullptr)
            continue;
        geometry->TransformVertices(geometry->matrix);
        geometry->matrix = qzmatrix4d();
    }
}

// Turns the second component of texture coordinate 0 upside down (1 - y)
// wherever it has one.
void FlipTexcoord0Y(qzxglscene& scene)
{
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        for (uint64_t p = 0; p < geometry->patch_list.Count(); ++p) {
            qzxglpatch& patch = geometry->patch_list[p];
            if (!patch.HasAttribute(kAttributeTexcoord0) || patch.vertex_attrib_size[kAttributeTexcoord0] < 2 ||
                ValidatePatch(patch) != nullptr)
                continue;
            const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
            const uint64_t y = static_cast<uint64_t>(patch.vertex_attrib_offset[kAttributeTexcoord0]) + 1;
            const uint64_t vertices = patch.GetVertexCount();
            for (uint64_t v = 0; v < vertices; ++v) {
                float& value = patch.vertices[v * stride + y];
                value = 1.0f - value;
            }
        }
    }
}

// The collision mesh of a geometry no premade one serves: its own patches,
// reduced to `max_points` points when it has more.
void BuildCollisionMesh(qzxglgeometry& geometry, uint32_t max_points)
{
    qzxglmesh mesh = geometry.CreateMeshFromPatches();
    if (mesh.point_list.Count() > max_points) {
        qzxglmesh reduced = SimplifyCollisionMesh(mesh, max_points);
        geometry.SetCollisionMesh(reduced);
    } else {
        geometry.SetCollisionMesh(mesh);
    }
}

// The transform that carries points placed by `placed` into the frame that
// `frame` places: inverse(frame) * placed, over the elements a vertex
// transform reads (0-2, 4-6, 8-10, 12-14). False when the frame's 3x3 part
// cannot be inverted or the result is not finite.
bool CarryIntoFrame(const qzmatrix4d& placed, const qzmatrix4d& frame, qzmatrix4d& carry)
{
    carry = qzmatrix4d();
    if (placed == frame)
        return true;
    // The inverse of the frame's 3x3 part: its cofactors' transpose over the
    // determinant.
    double cofactor[9];
    const double determinant = frame.GetCofactors3d(cofactor);
    if (determinant == 0.0 || !std::isfinite(determinant))
        return false;
    // The translation difference first: far from the origin it keeps the
    // digits that inverse(frame)'s own translation would cancel.
    const double offset[3] = {placed.m[12] - frame.m[12], placed.m[13] - frame.m[13], placed.m[14] - frame.m[14]};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += cofactor[3 * r + k] / determinant * (c < 3 ? placed.m[4 * c + k] : offset[k]);
            if (!std::isfinite(sum))
                return false;
            carry.m[4 * c + r] = sum;
        }
    }
    return true;
}

// Writes the text copy asked for and then the ".qzb". The ".qzb" is what
// the up-to-date test reads, so it is committed last: a run killed before
// it finds the source out of date next time and writes everything again. A
// text copy that cannot be written is counted alone (WriteOrCount); false
// only when the ".qzb" failed, which leaves nothing of its own behind.
bool SaveConvertedScene(const qzconversion_context& context, const qzxglscene& scene, const qzpath& destination,
                        bool write_text)
{
    if (write_text) {
        const qzpath text_path = TextCopyPath(destination);
        (void)WriteOrCount(context, text_path,
                           [&] { return SaveGeometryFile(text_path, scene, kCompressedMode, true); });
    }
    return WriteOrCount(context, destination,
                        [&] { return SaveGeometryFile(destination, scene, kCompressedMode, false); });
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
    ClearAllocationFailure();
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

void ForEachGeometry(const qztask_runner& run_tasks, vecn_owned<qzxglgeometry>& geometries,
                     const std::function<void(qzxglgeometry&)>& work)
{
    const uint64_t count = geometries.Count();
    if (!run_tasks || count < 2 || count > UINT32_MAX) {
        for (qzxglgeometry* geometry : geometries) {
            if (geometry != nullptr)
                work(*geometry);
        }
        return;
    }
    // The largest first, so that the pass does not end on one thread that
    // took a large geometry last.
    std::vector<uint64_t> sizes(count, 0);
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) {
        order[i] = i;
        if (geometries[i] == nullptr)
            continue;
        for (const qzxglpatch& patch : geometries[i]->patch_list)
            sizes[i] += patch.vertices.Count() + patch.index_list.Count() + patch.strip_index_list.Count();
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });
    std::vector<qzlog_held> held(count);
    run_tasks(static_cast<uint32_t>(count), [&](uint32_t task) {
        const uint32_t i = order[task];
        qzlog_hold hold(held[i]);
        if (geometries[i] != nullptr)
            work(*geometries[i]);
    });
    for (qzlog_held& lines : held)
        LogWriteHeld(lines);
}

bool UsePremadeCollisionMesh(qzxglgeometry& geometry, bool by_prefix, const vecn_owned<qzxglgeometry>& collisions)
{
    const int64_t match = FindPremadeCollision(geometry.name, collisions, by_prefix);
    if (match < 0)
        return false;
    const qzxglgeometry& premade = *collisions[static_cast<uint64_t>(match)];
    qzxglmesh mesh = premade.CreateMeshFromPatches();
    qzmatrix4d carry;
    if (CarryIntoFrame(premade.matrix, geometry.matrix, carry)) {
        // The built mesh moves, not the premade geometry, which may serve
        // another geometry of another frame. A geometry of its own moves it
        // as the geometry's vertex transform moves every collision mesh.
        qzxglgeometry carrier;
        carrier.SetCollisionMesh(mesh);
        carrier.TransformVertices(carry);
        geometry.SetCollisionMesh(carrier.mesh_collision);
    } else {
        geometry.SetCollisionMesh(mesh);
    }
    qzlogargs args;
    args.AddString(geometry.name)
        .AddString(premade.name)
        .AddUInt(geometry.mesh_collision.point_list.Count())
        .AddUInt(geometry.mesh_collision.face_indices_list.Count() / 3);
    ReportInfo(kTagConverter, "'%s' -> using premade collmesh '%s' (p=%u  f=%u)\n", args);
    return true;
}

bool ConvertGeometryFile(const qzconversion_context& caller, const qzpath& source, const qzpath& destination,
                         const qzgeometry_convert_options& options, qzgeometry_step_times* times)
{
    const qzoutput_losses losses(caller);
    const qzconversion_context& context = losses.Context();
    step_clock clock(times);
    qzgeometry_step_times unused;
    qzgeometry_step_times& total = times != nullptr ? *times : unused;
    const qz_config_geometry_settings& settings = options.settings;

    const qzsource_watch watch(source);
    qzxglscene scene;
    if (!LoadSourceGeometry(context, source, scene, options.keys))
        return false;
    vecn_owned<qzxglgeometry> collisions;
    ExtractCollisionGeometries(scene, collisions);
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry != nullptr)
            ClearCollisionMesh(*geometry);
    }
    clock.Charge(total.load);

    OptimizePatches(context, scene, total, clock);
    if (settings.transform_identity) {
        BakeMatrices(scene.geometry_list);
        // Baked with the others, a premade and its geometry both lie in the
        // world, so the mesh needs no carrying and keeps its baked points.
        BakeMatrices(collisions);
    }
    if (settings.flip_texcoord0_y)
        FlipTexcoord0Y(scene);
    clock.Charge(total.strips);

    // Each geometry's mesh is its own; the premade geometries are only read.
    ForEachGeometry(context.run_tasks, scene.geometry_list, [&](qzxglgeometry& geometry) {
        // The stem rule serves geometries split into named parts
        // ("rock_orig__collision" for "rockface").
        if (UsePremadeCollisionMesh(geometry, true, collisions))
            return;
        if (settings.create_mesh_max_points)
            BuildCollisionMesh(geometry, settings.max_points);
    });
    collisions.DeleteAll();
    for (uint64_t m = 0; m < scene.material_list.Count(); ++m)
        scene.material_list[m].RemoveDoubleIndexNames();
    clock.Charge(total.collision);

    qzlogargs args;
    args.AddPath(destination).AddUInt(scene.geometry_list.Count()).AddUInt(scene.material_list.Count());
    ReportInfo(kTagConverter, "  geometry '%s':  geom=%u  materials=%u\n", args);
    context.BeforeOutputWrite();
    const bool saved = SaveConvertedScene(context, scene, destination, options.write_text);
    clock.Charge(total.save);
    if (!saved)
        return false;
    watch.MarkIfChanged(destination);
    losses.MarkIfCounted(destination);
    RaiseCounter(context.counters->copied_files);
    return true;
}

qzpath SceneSummaryPath(const qzpath& destination)
{
    qzpath summary = destination;
    summary.ReplaceExtension("qzi");
    return summary;
}

vecn<qzpath> GeometryFilesBeside(const qzpath& destination, bool write_text, bool write_summary)
{
    vecn<qzpath> files;
    if (write_text)
        files.Push(TextCopyPath(destination));
    if (write_summary)
        files.Push(SceneSummaryPath(destination));
    return files;
}
