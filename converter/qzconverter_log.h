#pragma once
// Converter log lines with more than the one text argument the shared log
// calls take (tag "nbvx4_cc").
#include "base/qzhash.h"
#include "base/qzlog.h"

// Logs one message of the converter with a prepared argument list.
void LogConverter(bool is_error, const qzhashedname& format, const qzlogargs& args);
