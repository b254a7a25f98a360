#pragma once
// Reading the configuration file in any of the three property-file forms
// (text, binary, compressed). A file the readers take but that holds no
// configuration record, such as text without its root element or a file
// whose root record is of another type, is no configuration: the run must
// not go on as if it had read an empty one.
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"

// Why a configuration did not load where the readers have said nothing of
// it: bytes that begin no property file (garbage text, say), or a
// compressed file whose payload does not unpack.
enum class qzconfig_refusal { kNone, kNoPropertyFile, kCompressedDamaged };

// Loads the file at `path` into `config` (which holds its defaults). False
// when the file cannot be read or parsed (the property readers have logged
// what they found; `refusal`, when given, says what they have not), or when
// its root record is not a "qz_config" (one line here); the caller reports
// the configuration as not loaded. Keys the configuration does not have,
// and values that do not read as their kind (taken as the kind reads them,
// as the reader's warning says), get a line each, naming the line and the
// folder pair (and texture setting) they stand in.
bool LoadConfigFile(const qzpath& path, qz_config& config, qzconfig_refusal* refusal = nullptr);

// The same over bytes in memory; `message_path` names them in messages.
bool LoadConfigBytes(const vecn<uint8_t>& bytes, const qzpath& message_path, qz_config& config,
                     qzconfig_refusal* refusal = nullptr);

// The line that follows the caller's "not loaded" line for a refusal the
// readers have not named (nothing for kNone).
void LogConfigRefusal(qzconfig_refusal refusal, const qzstring& config_name);
