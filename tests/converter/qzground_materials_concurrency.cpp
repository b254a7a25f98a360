// Ground materials applied on many scenes at once: the shared texture
// registry must come out as it was.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "converter/qzground_materials.h"
#include "texture/qztexture_registry.h"

// Four threads each build 50 scenes of four materials, and each material has two keyed slots.
// Every scene creates registry textures and drops them again when it is destroyed. The count
// shared by all threads must come back to where it started.
TEST(GroundMaterialsConcurrency, ScenesOnManyThreadsLeaveTheRegistryAsItWas)
{
    const uint64_t before = GetTextureRegistryCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int round = 0; round < 50; ++round) {
                qzxglscene scene;
                for (int m = 0; m < 4; ++m) {
                    qzxglmaterial& material = scene.material_list.Emplace();
                    material.texture_list.Emplace().name = qzstring("grass__typedry__variation02");
                    material.texture_list.Emplace().name = qzstring("sand__typeblue__brightness03");
                }
                ApplyGroundMaterials(scene);
                // Each material has two keyed slots, yet the last one still has exactly one
                // uniform, because only the first keyed slot counts.
                EXPECT_EQ(scene.material_list[3].uniform_list.Count(), 1u);
            }
        });
    }
    // All threads are joined before the count is read, so no scene is still alive when it is
    // checked.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(GetTextureRegistryCount(), before);
}
