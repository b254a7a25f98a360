/*
 * Gives each geometry of a placed object's scene its collision mesh, following the collision rule
 * of the object type. Every geometry's mesh is cleared first, so a rule that makes none leaves it
 * empty. A premade mesh from `collision` is used when one is found; otherwise the mesh is built
 * from the patches, either whole or simplified toward a point target that grows with the square
 * root of the point count.
 */
#include "converter/qzplace_collision.h"

#include <cmath>
#include <string_view>

#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "converter/qzgeometry_convert.h"
#include "geometry/qzcollision_simplify.h"

namespace {

// Log counts are clamped to 32 bits rather than truncated.
uint32_t Count32(uint64_t n)
{
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

uint32_t Points(const qzxglmesh& mesh)
{
    return Count32(mesh.point_list.Count());
}

uint32_t Triangles(const qzxglmesh& mesh)
{
    // The face index list holds three indices per triangle.
    return Count32(mesh.face_indices_list.Count() / 3);
}

void TakeMesh(qzxglgeometry& geometry, qzxglmesh& mesh)
{
    geometry.SetCollisionMesh(mesh);
}

void MakeByQuality(qzxglgeometry& geometry, const qzplace_collision_settings& settings)
{
    const float quality = settings.collision_mesh_quality;
    // A quality of 0 or below makes no mesh, leaving the one cleared by the caller empty.
    if (quality <= 0.0f)
        return;
    qzxglmesh mesh = geometry.CreateMeshFromPatches();
    if (quality >= 1.0f) {
        TakeMesh(geometry, mesh);
        if (settings.verbose_mode >= 2)
            ReportInfo(kTagConverter, "    '%s' -> full precision collision mesh\n",
                       qzlogargs().AddString(geometry.name));
        return;
    }
    const uint64_t points = mesh.point_list.Count();
    // Meshes of 80 points or fewer are taken whole at any quality between 0 and 1.
    if (points <= 80) {
        TakeMesh(geometry, mesh);
        return;
    }
    const uint32_t target = QualityCollisionTarget(points);
    // The mesh is kept unsimplified when the source path holds "_rwy" at a position of 1 or more.
    if (settings.source.FindNoCase("_rwy") >= 1 || target == points) {
        const uint32_t triangles = Triangles(mesh);
        TakeMesh(geometry, mesh);
        ReportInfo(kTagConverter, "'%s' -> keep orig mesh %u\n",
                   qzlogargs().AddString(geometry.name).AddUInt(triangles));
        return;
    }
    qzxglmesh reduced = SimplifyCollisionMesh(mesh, target);
    ReportInfo(kTagConverter, "'%s' -> collision faces=%u\n",
               qzlogargs().AddString(geometry.name).AddUInt(Triangles(reduced)));
    TakeMesh(geometry, reduced);
}

void MakeXref(qzxglgeometry& geometry)
{
    qzxglmesh mesh = geometry.CreateMeshFromPatches();
    qzxglmesh reduced = SimplifyCollisionMesh(mesh, XrefCollisionTarget(mesh.point_list.Count()));
    ReportInfo(kTagConverter, "'%s' -> mesh (%u,%u) -> collmesh (p=%u  f=%u)\n",
               qzlogargs()
                   .AddString(geometry.name)
                   .AddUInt(Points(mesh))
                   .AddUInt(Triangles(mesh))
                   .AddUInt(Points(reduced))
                   .AddUInt(Triangles(reduced)));
    TakeMesh(geometry, reduced);
}

}  // namespace

uint32_t QualityCollisionTarget(uint64_t points)
{
    // For example, 400 points give sqrt(400) * 5 = 100, and 10000 points give 500, which is capped
    // to 200.
    const double t = std::sqrt(static_cast<double>(points)) * 5.0;
    return t >= 200.0 ? 200u : static_cast<uint32_t>(t);
}

uint32_t XrefCollisionTarget(uint64_t points)
{
    // Up to 70 points the target is the count itself, so nothing is removed; 100 points give
    // sqrt(100) * 8 = 80.
    if (points <= 70)
        return static_cast<uint32_t>(points);
    const double t = std::sqrt(static_cast<double>(points)) * 8.0;
    return t >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(t);
}

void MakePlaceCollisionMeshes(qzxglscene& scene, const vecn_owned<qzxglgeometry>& collision,
                              const qzplace_collision_settings& settings)
{
    // The rule is read once from the object type's row and shared by all geometries.
    const qzplace_collision rule = GetPlaceObjectTypeRow(settings.object_type).collision;
    ForEachGeometry(settings.run_tasks, scene.geometry_list, [&](qzxglgeometry& geometry) {
        ClearCollisionMesh(geometry);
        switch (rule) {
            case qzplace_collision::kNone:
                break;
            case qzplace_collision::kGroundUnlessFlag:
                // With ground_collision set this rule makes no mesh; without it, the geometry is
                // handled exactly as under kByQuality.
                if (settings.ground_collision)
                    break;
                [[fallthrough]];
            case qzplace_collision::kByQuality:
                if (!UsePremadeCollisionMesh(geometry, false, collision))
                    MakeByQuality(geometry, settings);
                break;
            case qzplace_collision::kXref:
                if (!UsePremadeCollisionMesh(geometry, true, collision))
                    MakeXref(geometry);
                break;
        }
    });
}
