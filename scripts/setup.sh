#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# With --build-only, only those that building the program needs.
# Usable as root or through sudo; quick when everything is present.
#
#     bash scripts/setup.sh [--build-only]
set -euo pipefail

# The program: compiler, build tools and the libraries it links.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libxcb1-dev libicu-dev libgmp-dev libexpat1-dev libzip-dev
  libcurl4-openssl-dev libssl-dev ca-certificates libisal-dev
  libpq-dev libsqlite3-dev unixodbc-dev
)
# The checks: formatting, the test suite and its fixtures, the schemas, the packaging
# check (the Debian package, its lint and metadata checks, the build with zlib), the
# Windows syntax check of the system seam, the window's pictures.
TEST_PACKAGES=(
  git clang clang-format
  libgtest-dev libxlsxwriter-dev python3 python3-jsonschema openssl
  dpkg-dev lintian desktop-file-utils appstream zlib1g-dev
  g++-mingw-w64-x86-64-posix
  xvfb xauth fonts-dejavu-core fonts-ipafont-gothic
  postgresql odbc-postgresql clickhouse-server curl
)

case "${1:-}" in
  --build-only) ;;
  "") PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh [--build-only]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
install() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
# The package lists of a fresh machine may be empty or stale: refresh them once, then retry.
if ! install; then
  "${as_root[@]}" apt-get update -q
  install
fi
