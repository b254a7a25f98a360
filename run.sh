#!/usr/bin/env bash
# Installs what is missing, builds the Release program and converts examples/.
set -euo pipefail
cd "$(dirname "$0")"
. cmake/scripts_common.sh
qz_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF -DQZ_BENCH=OFF >/dev/null
qz_build build --target content_converter -j "$(qz_jobs)"
cd examples
exec ../build/content_converter "${@:-content_converter_config.qzc}"
