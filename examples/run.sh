#!/bin/sh
# Converts the example content into ./output/ (ignored by the repository).
# Run it twice: the second run finds everything up to date, copies the "qzc"
# file again and converts the place's geometry again (a "poi" folder's
# outputs are made anew whenever a file of the folder has no output of its
# own name, as its ".tsc" file never has).
cd "$(dirname "$0")" || exit 1
../build/content_converter content_converter_config.qzc
