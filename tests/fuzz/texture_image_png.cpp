// Fuzzes the png loader with the guarantees of texture_image_fuzz.h.
#include "tests/fuzz/texture_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qzfuzz::FuzzImageLoader(data, size, ".png", &qzimage_loaders::LoadPng);
}
