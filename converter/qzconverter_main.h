#pragma once
// The converter's whole run, as the executable starts it: loads and checks
// the configuration, merges the points-of-interest lists, converts every
// folder pair and ends with the summary.
//
// Exit codes: 255 when the configuration file cannot be opened, 254 when it
// cannot be loaded, 0 otherwise (also when errors were counted).
#include <cstdint>
#include <vector>

#include "base/qzstring.h"
#include "converter/qzconfig.h"

// argv[1], when given, names the configuration file; the default is
// "content_converter_config.qzc" in the working folder.
int RunContentConverter(int argc, char** argv);

// Fills in the texture types of every pair (empty ones get the base type,
// then all are lower-cased) and checks the pairs in order: a missing input
// folder is reported and the run goes on; an unknown folder type, a pair
// without file types or an unknown texture type is reported and ends the
// check with false. Every report raises the error counter.
//
// With `checked_later`, a missing input folder that the output folder of
// an earlier pair holds (or is) is not reported: the run makes it before
// its pair's turn, and the indices of those pairs go to `checked_later`
// for the run to check then. When the check ends with false they are
// checked (and reported) at once.
bool ValidateConfig(qz_config& config, std::vector<uint64_t>* checked_later = nullptr);

// Completes an empty base output folder from the user's documents folder
// and replaces "%USERNAME%". False when no documents folder is known.
bool CompleteBaseFolders(qz_config& config);

// The error line for an unknown texture type, as the validation logs it.
const char* UnknownTextureTypeFormat();
