/*
 * Looks up a kitchen-sink property through the hash of its name's bytes.
 */
#include "tests/property/kitchen_sink.h"

#include <cstring>

const qzproperty* KitchenProperty(const char* name)
{
    return qzkitchen_sink::GetTypeDescriptor().FindProperty(qzstringhash::ComputeBytes(name, std::strlen(name)));
}
