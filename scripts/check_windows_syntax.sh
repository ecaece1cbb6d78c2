#!/usr/bin/env bash
# Compiles the engine, the window and the Windows system seam for Windows, syntax
# only, with the MinGW-w64 cross compiler (Debian: g++-mingw-w64-x86-64-posix). The
# libraries' headers are taken from this machine, after the Windows ones, so this
# checks our code against the Windows API and the Windows standard library; it links
# nothing and runs nothing. With --platform, only the Windows system seam, which needs
# no library at all: `make test` checks that, in about a second.
#
#     bash scripts/check_windows_syntax.sh [--platform] [BUILD_DIR]   # BUILD_DIR: for version.h
set -euo pipefail
cd "$(dirname "$0")/.."
platform_only=false
if [ "${1:-}" = --platform ]; then
  platform_only=true
  shift
fi
build_dir=${1:-build}
compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || {
  echo "check_windows_syntax: $compiler is missing (apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 2
}
[ -f "$build_dir/generated/quellbrook/base/version.h" ] || {
  echo "check_windows_syntax: configure $build_dir first (it makes version.h)" >&2
  exit 2
}
multiarch=$(gcc -print-multiarch)
qt=/usr/include/$multiarch/qt6
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wno-missing-field-initializers
  -DQUELLBROOK_SOURCE_ROOT='""' -DQUELLBROOK_BUILD_ROOT='""'
  -I src -I "$build_dir/generated" -idirafter /usr/include -idirafter "/usr/include/$multiarch"
  -idirafter "$qt" -idirafter "$qt/QtCore" -idirafter "$qt/QtGui" -idirafter "$qt/QtWidgets")
sources=(src/quellbrook/platform/platform_windows.cpp)
if ! $platform_only; then
  sources+=($(ls src/quellbrook/*/*.cpp | grep -v -e /gui/ -e /platform/)
    src/quellbrook/gui/*.cpp src/main.cpp)
fi
failed=0
for source in "${sources[@]}"; do
  "$compiler" "${flags[@]}" "$source" || failed=1
done
exit $failed
