#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Usable as root or through sudo; quick when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential clang cmake ninja-build pkg-config git clang-format
  libgtest-dev
  qt6-base-dev libxcb1-dev libicu-dev libgmp-dev libxlsxwriter-dev libexpat1-dev libzip-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates libisal-dev
  libpq-dev libsqlite3-dev unixodbc-dev
  postgresql odbc-postgresql
  xvfb xauth fonts-dejavu-core fonts-ipafont-gothic
  python3
)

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
