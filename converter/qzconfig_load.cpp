#include "converter/qzconfig_load.h"

#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "property/qz2file_constants.h"
#include "property/qzbinaryvalue.h"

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

// Why the readers stopped at the first bytes of a file that is no property
// file of any form: a text refused further on (a record left open) has had
// its line already, as a missing or empty file has.
qzconfig_refusal RefusalOf(const qz2file& file)
{
    const vecn<uint8_t>& bytes = file.bytes;
    if (bytes.Count() == 0 || qz2file::BeginsText(bytes.Data(), bytes.Count()))
        return qzconfig_refusal::kNone;
    if (bytes.Count() >= 8 && qzbinary::LoadU64(bytes.Data()) == qz2file_format::kCompressedTypeId)
        return qzconfig_refusal::kCompressedDamaged;
    return qzconfig_refusal::kNoPropertyFile;
}

// The keys the configuration does not have and the values it took though
// they do not read as their kind, with their line and the folder pair (and
// texture setting) they stand in: the reader's own line names only the key
// and its record type.
void NameKeys(const qz2file& file, const qzpath& message_path, const qz_config& config)
{
    for (const qz2file_key_note& key : file.key_notes) {
        int64_t pair = -1, setting = -1;
        for (const auto& [list, index] : key.within) {
            const std::string_view name(list->Name().text, list->Name().length);
            if (name == "folder_pairs")
                pair = static_cast<int64_t>(index);
            else if (name == "texture_settings")
                setting = static_cast<int64_t>(index);
        }
        qzlogargs args;
        args.AddPath(message_path).AddUInt(key.line);
        if (key.unreadable)
            args.AddString(key.value);
        args.AddString(key.name);
        if (pair < 0 || uint64_t(pair) >= config.folder_pairs.Count()) {
            if (key.unreadable)
                LogConverter(false, "(config file '%s' line %u: value '%s' of key '%s' cannot be read)\n", args);
            else
                LogConverter(false, "(config file '%s' line %u: key '%s' is not known)\n", args);
            continue;
        }
        const qz_config_folderpair& folder_pair = config.folder_pairs[uint64_t(pair)];
        if (setting >= 0) {
            args.AddUInt(uint64_t(setting));
            args.AddUInt(uint64_t(pair)).AddPath(folder_pair.input_folder);
            if (key.unreadable) {
                LogConverter(false,
                             "(config file '%s' line %u: value '%s' of key '%s' cannot be read, in texture setting %u "
                             "of folder pair %u (input folder '%s'))\n",
                             args);
            } else {
                LogConverter(false,
                             "(config file '%s' line %u: key '%s' is not known, in texture setting %u of folder pair "
                             "%u (input folder '%s'))\n",
                             args);
            }
            continue;
        }
        args.AddUInt(uint64_t(pair)).AddPath(folder_pair.input_folder);
        if (key.unreadable) {
            LogConverter(false,
                         "(config file '%s' line %u: value '%s' of key '%s' cannot be read, in folder pair %u (input "
                         "folder '%s'))\n",
                         args);
        } else {
            LogConverter(false,
                         "(config file '%s' line %u: key '%s' is not known, in folder pair %u (input folder '%s'))\n",
                         args);
        }
    }
}

bool Loaded(const qz2file& file, bool read, const qzpath& message_path, const qz_config& config,
            qzconfig_refusal* refusal)
{
    if (!read) {
        if (refusal != nullptr)
            *refusal = RefusalOf(file);
        return false;
    }
    if (!HoldsConfig(file, message_path))
        return false;
    NameKeys(file, message_path, config);
    return true;
}

// A configuration value that does not read as its kind is taken as its
// kind reads it and named with its folder pair here, as it always was: the
// run goes on with the value the warning names.
void PrepareConfigReader(qz2file& file)
{
    file.unreadable_values = qzunreadable_values::kTake;
    file.key_lines = false;
}

}  // namespace

bool LoadConfigFile(const qzpath& path, qz_config& config, qzconfig_refusal* refusal)
{
    qz2file file;
    PrepareConfigReader(file);
    const bool read = file.LoadFile(path, ConfigRoot(config), qzstring8u());
    return Loaded(file, read, path, config, refusal);
}

bool LoadConfigBytes(const vecn<uint8_t>& bytes, const qzpath& message_path, qz_config& config,
                     qzconfig_refusal* refusal)
{
    qz2file file;
    PrepareConfigReader(file);
    const bool read = file.LoadFromMemory(bytes, message_path, ConfigRoot(config), qzstring8u());
    return Loaded(file, read, message_path, config, refusal);
}

void LogConfigRefusal(qzconfig_refusal refusal, const qzstring& config_name)
{
    qzlogargs args;
    args.AddPath(config_name);
    switch (refusal) {
        case qzconfig_refusal::kNone:
            return;
        case qzconfig_refusal::kNoPropertyFile:
            LogConverter(true,
                         "(config file '%s' line 1: the reader stopped at its first bytes: a configuration is text "
                         "that begins with '<[file][', or a whole binary or compressed property file)\n",
                         args);
            return;
        case qzconfig_refusal::kCompressedDamaged:
            LogConverter(true,
                         "(config file '%s' line 1: the reader stopped at its first bytes: a compressed property "
                         "file that does not unpack to a configuration)\n",
                         args);
            return;
    }
}
