#!/bin/sh
# Converts the example content into ./output/ (ignored by the repository).
# Run it twice: the second run finds everything up to date and only copies
# the "qzc" file again.
cd "$(dirname "$0")" || exit 1
../build/content_converter content_converter_config.qzc
