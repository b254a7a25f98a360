#include "converter/qzconfig_load.h"

#include "property/qz2file.h"

namespace {

qzproperty_pair ConfigRoot(qz_config& config)
{
    return {&qz_config::GetTypeDescriptor(), &config};
}

}  // namespace

bool LoadConfigFile(const qzpath& path, qz_config& config)
{
    qz2file file;
    return file.LoadFile(path, ConfigRoot(config), qzstring8u()) && file.root_read;
}

bool LoadConfigBytes(const vecn<uint8_t>& bytes, const qzpath& message_path, qz_config& config)
{
    qz2file file;
    return file.LoadFromMemory(bytes, message_path, ConfigRoot(config), qzstring8u()) && file.root_read;
}
