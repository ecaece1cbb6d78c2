#!/usr/bin/env bash
# The program's main job on the bundled examples.
set -euo pipefail
build_dir=${1:-build}
"$build_dir/quellbrook" --version
echo "quellbrook --version ran (status 0). The comparison on the bundled examples joins this command once it exists."
