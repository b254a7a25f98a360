#include "converter/qzconfig_load.h"

#include "converter/qzconverter_state.h"
#include "property/qz2file.h"

namespace {

qzproperty_pair ConfigRoot(qz_config& config)
{
    return {&qz_config::GetTypeDescriptor(), &config};
}

// The readers fill a root of any type from whatever record the file holds,
// matching properties by name: a file whose root line went missing, or one
// written for another record, would run as an empty configuration.
bool HoldsConfig(const qz2file& file, const qzpath& message_path)
{
    if (file.RootTypeIs(qz_config::GetTypeDescriptor()))
        return true;
    LogConverterErrorText("(config file '%s' holds no 'qz_config' root record)\n", message_path);
    return false;
}

}  // namespace

bool LoadConfigFile(const qzpath& path, qz_config& config)
{
    qz2file file;
    return file.LoadFile(path, ConfigRoot(config), qzstring8u()) && HoldsConfig(file, path);
}

bool LoadConfigBytes(const vecn<uint8_t>& bytes, const qzpath& message_path, qz_config& config)
{
    qz2file file;
    return file.LoadFromMemory(bytes, message_path, ConfigRoot(config), qzstring8u()) &&
           HoldsConfig(file, message_path);
}
