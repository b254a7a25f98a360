#pragma once
// Place folders of our own for the "poi" road: a definition ("<name>.tsc",
// "lonlat", no ICAO code) whose ground, decal and object name the three
// exchange files "<name>_rwy.tgi", "<name>_decal.tgi" and "<name>_obj.tgi"
// (triangle-soup grids whose materials take the image "<name>_tex"; a plant
// marker in the ground, a red light marker in the object), that image, a
// light configuration, a sound and a text file. Used by the tests and by
// bench/poi_run.sh through its source writer; needs no test framework.
#include <cstdint>
#include <filesystem>
#include <string>

#include "property/qz2file.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzscenery_place.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"

namespace qzpoitest {

// Writes a `side` x `side` image at path; the pixels vary with `seed`.
using image_writer = bool (*)(const std::string& path, uint32_t side, uint32_t seed);

struct place_folder {
    std::string name = "field";
    // Where the objects lie, in degrees: all three within a thousandth.
    double longitude = 7.1234;
    double latitude = 46.8391;
    // Quads per side of the ground grid (2 n^2 triangles) and of the decal
    // and object grids (0: half the ground's).
    uint32_t grid = 4;
    uint32_t part_grid = 0;
    bool markers = true;
    uint32_t image_side = 16;
    // Further images beside "<name>_tex.png" ("__b.png", ...), written too.
    std::vector<std::string> extra_images;
    bool light_config = true;
    bool wav = true;
    bool text_file = true;
};

inline qzsimulator_scenery_object PlaceObject(const char* type, const std::string& geometry, double x, double y)
{
    qzsimulator_scenery_object o;
    o.type = qzstring8u(type);
    o.geometry = qzstring8u(geometry.c_str());
    o.position = qzvector3d{x, y, 0};
    return o;
}

inline qzsimulator_scenery_place PlaceOf(const place_folder& p)
{
    qzsimulator_scenery_place place;
    place.sname = qzstring(p.name.c_str());
    place.coordinate_system = qzstring8u("lonlat");
    place.autoheight = false;
    place.objects.Push(PlaceObject("ground", p.name + "_rwy", p.longitude, p.latitude));
    place.objects.Push(PlaceObject("decal", p.name + "_decal", p.longitude + 0.0005, p.latitude));
    place.objects.Push(PlaceObject("object", p.name + "_obj", p.longitude, p.latitude + 0.0005));
    return place;
}

inline bool WritePartScene(const std::string& path, const std::string& geometry, const std::string& texture,
                           uint32_t grid, const char* marker)
{
    qzxglscene_impexp scene;
    qzxglmaterial_impexp* material = scene.material_list.Emplace();
    material->name = qzstring("paint");
    material->shader_hint = qzstring("lit");
    qz_qztexture_index_pair_impexp& slot = material->texture_list.Emplace();
    slot.channel = qzstring("diffuse");
    slot.name = qzstring(texture.c_str());
    qzxglgeometry_impexp& g = qzroadtest::AddGeometry(scene, geometry.c_str(), 1);
    g.patch_list.Push(qzroadtest::GridPatch(grid, 0, true));
    if (marker != nullptr) {
        qzxglgeometry_virtual_impexp& v = scene.virtual_geometry_list.Emplace();
        v.name = qzstring(marker);
        v.matrix.m[12] = 2.0;
        v.matrix.m[13] = 1.0;
    }
    return qzroadtest::SaveExchangeFile(path, scene);
}

inline bool WriteLightConfig(const std::string& path)
{
    qzlights_config config;
    qzlight_config_group& apron = config.light_groups.Emplace();
    apron.name = qzstring8u("apron");
    for (int i = 0; i < 2; ++i) {
        qzlight_config_light& light = apron.lights.Emplace();
        light.position = qzvector3d{10.0 * i, 5.0, 3.0};
        light.intensity = 2.5f + static_cast<float>(i);
    }
    config.light_groups.Emplace().name = qzstring8u("gate");
    return qz2file::SaveText(qzpath(path.c_str()), {&qzlights_config::GetTypeDescriptor(), &config});
}

// Writes the place folder `folder` (created; ends without '/') and returns
// false when a file could not be written.
inline bool WritePlaceFolder(const std::string& folder, const place_folder& p, image_writer write_image)
{
    std::filesystem::create_directories(folder);
    const std::string base = folder + "/" + p.name;
    qzsimulator_scenery_place place = PlaceOf(p);
    bool ok =
        qz2file::SaveText(qzpath((base + ".tsc").c_str()), {&qzsimulator_scenery_place::GetTypeDescriptor(), &place});
    const std::string texture = p.name + "_tex";
    const uint32_t part_grid = p.part_grid > 0 ? p.part_grid : (p.grid / 2 > 0 ? p.grid / 2 : 1);
    ok = ok && WritePartScene(base + "_rwy.tgi", p.name + "_rwy", texture, p.grid,
                              p.markers ? "plant_type_oak_s800" : nullptr);
    ok = ok && WritePartScene(base + "_decal.tgi", p.name + "_decal", texture, part_grid, nullptr);
    ok = ok && WritePartScene(base + "_obj.tgi", p.name + "_obj", texture, part_grid,
                              p.markers ? "light_red__dummy_virtual" : nullptr);
    ok = ok && write_image(folder + "/" + texture + ".png", p.image_side, 1);
    uint32_t seed = 2;
    for (const std::string& image : p.extra_images)
        ok = ok && write_image(folder + "/" + image, p.image_side, seed++);
    if (p.light_config)
        ok = ok && WriteLightConfig(base + "_light_config.qzc");
    if (p.wav)
        qztest::WriteFileText(base + ".wav", qztest::MakeWav(400));
    if (p.text_file)
        qztest::WriteFileText(folder + "/notes.txt", "not converted\n");
    return ok;
}

}  // namespace qzpoitest
