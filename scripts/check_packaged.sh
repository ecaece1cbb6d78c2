#!/usr/bin/env bash
# Proves the packaged program. Makes an Ed25519 key pair for the occasion, a product
# configuration naming its public key and an update manifest announcing the next patch
# release (0.5.1 for 0.5.0) signed with its private key, then requires each packaged
# program's --self-test to pass all six checks, its outputs to fit the schemas, and
# the installed tree to be left as it was:
#
# - the build installed with `cmake --install` into a temporary folder, whose product
#   configuration must name the build's version;
# - the .tar.gz archive, unpacked;
# - for a system installation (bin/, share/quellbrook/), the Debian package: lintian
#   must find no error or warning in it, its desktop entry and AppStream metadata must
#   validate, and it is unpacked with dpkg-deb into a scratch root and run there; its
#   debug package must hold the program's symbols.
#
# The build tree's own program must fail "frozen_runtime" with status 61.
#
#     bash scripts/check_packaged.sh [BUILD_DIR]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
signer="$build_dir/tests/quellbrook_sign_manifest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check_packaged: $*" >&2
  exit 1
}

[ -x "$signer" ] || fail "$signer is missing; build with tests enabled"
version=$(cat "$build_dir/generated/version.txt")
next_version=$(cat "$build_dir/generated/next_patch_version.txt")
installation=$(cat "$build_dir/generated/installation.txt")

# Debian's python3-jsonschema, which another python3 on the path may not see.
schema_python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import jsonschema' 2>/dev/null; then
    schema_python=$candidate
    break
  fi
done
[ -n "$schema_python" ] || fail "python3-jsonschema is missing (bash scripts/setup.sh)"

# The key pair, the configuration naming the public key, the signed manifest.
openssl genpkey -algorithm ED25519 -out "$work/update_key.pem" 2>/dev/null
openssl pkey -in "$work/update_key.pem" -pubout -out "$work/update_key_public.pem"
public_pem=$(awk '{ printf "%s\\n", $0 }' "$work/update_key_public.pem")
cat > "$work/product_config.json" <<EOF
{
  "schema_version": 1,
  "product": "Quellbrook",
  "version": "$version",
  "channel": "packaging-check",
  "update_manifest_url": "",
  "update_public_key_pem": "$public_pem"
}
EOF
"$signer" "$work/update_key.pem" "$next_version" > "$work/update_manifest.json"

export QUELLBROOK_PRODUCT_CONFIG="$work/product_config.json"
export QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST="$work/update_manifest.json"
unset QUELLBROOK_DATA_DIR QUELLBROOK_PROFILE_DIR

# Runs `program --self-test out` and requires `expected` as status and verdict.
self_test() {
  local program=$1 out=$2 expected_status=$3 expected_verdict=$4
  local status=0
  "$program" --self-test "$out" > "$out.log" 2>&1 || status=$?
  [ "$status" -eq "$expected_status" ] ||
    fail "$program --self-test ended with status $status, expected $expected_status: $(cat "$out.log")"
  [ "$(cat "$out/PORTABLE_ACCEPTANCE_STATUS.txt")" = "$expected_verdict" ] ||
    fail "$out/PORTABLE_ACCEPTANCE_STATUS.txt does not say $expected_verdict"
  grep -q "^  \"status\": \"$expected_verdict\",$" "$out/portable_acceptance.json" ||
    fail "$out/portable_acceptance.json does not say $expected_verdict"
}

# Every check passed, in order, in a packaged program, and its files fit the schemas.
require_all_checks() {
  local verdict=$1/portable_acceptance.json
  grep -q '^  "frozen": true,$' "$verdict" || fail "$verdict: not in packaged mode"
  local names
  names=$(grep -o '"name": "[a-z_]*"' "$verdict" | cut -d'"' -f4 | tr '\n' ' ')
  [ "$names" = "frozen_runtime single_compare xlsx_runtime product_configuration signed_update_manifest standard_workflows " ] ||
    fail "$verdict: checks were $names"
  [ "$(grep -c '^      "status": "PASS",$' "$verdict")" -eq 6 ] || fail "$verdict: not every check passed"
  "$schema_python" "$source_dir/scripts/check_schemas.py" "$source_dir" --outputs "$1" > /dev/null ||
    fail "$1: the self-test's files do not fit the schemas"
}

# The program of an installed tree under `root`, by the tree's layout.
program_in() {
  if [ "$installation" = system ]; then echo "$1/bin/quellbrook"; else echo "$1/quellbrook"; fi
}
assets_in() {
  if [ "$installation" = system ]; then
    echo "$1/share/quellbrook/quellbrook_assets"
  else
    echo "$1/quellbrook_assets"
  fi
}

# Runs the self-test of the program installed under `root` and requires that the
# run wrote nothing into the installed tree.
check_tree() {
  local root=$1 out=$2
  local program
  program=$(program_in "$root")
  [ -x "$program" ] || fail "$root holds no program"
  [ -f "$(assets_in "$root")/product_config.json" ] || fail "$root holds no product configuration"
  find "$root" | sort > "$work/tree_before"
  self_test "$program" "$out" 0 PASS
  require_all_checks "$out"
  [ "$("$program" version | head -n 1)" = "Quellbrook $version" ] ||
    fail "$program version does not print Quellbrook $version first"
  find "$root" | sort | diff "$work/tree_before" - > /dev/null ||
    fail "running the program wrote into its installed tree $root"
}

# The installed program.
cmake --install "$build_dir" --prefix "$work/installed" > /dev/null
installed_config="$(assets_in "$work/installed")/product_config.json"
[ -f "$installed_config" ] || fail "the installed product configuration is missing"
grep -q "^  \"version\": \"$version\",$" "$installed_config" ||
  fail "the installed product configuration does not name version $version"
check_tree "$work/installed" "$work/installed_self_test"

# The archive, unpacked.
(cd "$build_dir" && cpack -G TGZ -B "$work/package" > "$work/cpack_tgz.log" 2>&1) ||
  fail "cpack -G TGZ failed: $(cat "$work/cpack_tgz.log")"
mkdir "$work/unpacked"
tar -xzf "$work"/package/Quellbrook-*.tar.gz -C "$work/unpacked"
check_tree "$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)" "$work/archive_self_test"

# The Debian package: linted, validated, unpacked into a scratch root and run there.
if [ "$installation" = system ]; then
  (cd "$build_dir" && cpack -G DEB -B "$work/package" > "$work/cpack_deb.log" 2>&1) ||
    fail "cpack -G DEB failed: $(cat "$work/cpack_deb.log")"
  deb=$(ls "$work"/package/quellbrook_*.deb)
  ddeb=$(ls "$work"/package/quellbrook-dbgsym_*.ddeb)
  lint_status=0
  lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 || lint_status=$?
  [ "$lint_status" -eq 0 ] || fail "lintian found faults in $deb: $(grep -v 'root privileges' "$work/lintian.log")"
  dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' ||
    fail "$deb does not depend on the libraries it links"
  dpkg-deb -x "$deb" "$work/root"
  desktop-file-validate "$work/root/usr/share/applications/quellbrook.desktop" ||
    fail "the desktop entry is not valid"
  # The component id is no reverse domain name, which is a warning only.
  if appstreamcli validate --no-net "$work/root/usr/share/metainfo/quellbrook.metainfo.xml" |
    grep '^E:'; then
    fail "the AppStream metadata is not valid"
  fi
  readelf --sections "$work/root/usr/bin/quellbrook" | grep -q '\.debug_info' &&
    fail "the packaged program is not stripped"
  build_id=$(readelf --notes "$work/root/usr/bin/quellbrook" | awk '/Build ID/ { print $3 }')
  dpkg-deb -c "$ddeb" | grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ||
    fail "the debug package holds no symbols for the program"
  check_tree "$work/root/usr" "$work/deb_self_test"
fi

# The build tree's program runs in development mode.
self_test "$build_dir/quellbrook" "$work/build_tree_self_test" 61 FAIL
grep -q '"name": "frozen_runtime",' "$work/build_tree_self_test/portable_acceptance.json" &&
  [ "$(grep -c '"name":' "$work/build_tree_self_test/portable_acceptance.json")" -eq 1 ] ||
  fail "the build tree's program did not fail frozen_runtime alone"

if [ "$installation" = system ]; then
  echo "check_packaged: the installed, archived and Debian-packaged programs pass their self-test; the build tree's fails frozen_runtime (61)"
else
  echo "check_packaged: the installed and archived portable programs pass their self-test; the build tree's fails frozen_runtime (61)"
fi
