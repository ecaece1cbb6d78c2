#!/usr/bin/env bash
# Proves the packaged program. Installs the build into a temporary folder (and unpacks
# the TGZ archive there too), requires the installed product configuration to name the
# build's version, makes an Ed25519 key pair for the occasion, a product configuration
# naming its public key and an update manifest announcing the next patch release (0.5.1
# for 0.5.0) signed with its private key, and requires each packaged program's
# --self-test to pass all six checks. The build tree's own program must fail
# "frozen_runtime" with status 61.
#
#     bash scripts/check_packaged.sh [BUILD_DIR]
set -euo pipefail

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

# Every check passed, in order, in a packaged program.
require_all_checks() {
  local verdict=$1/portable_acceptance.json
  grep -q '^  "frozen": true,$' "$verdict" || fail "$verdict: not in packaged mode"
  local names
  names=$(grep -o '"name": "[a-z_]*"' "$verdict" | cut -d'"' -f4 | tr '\n' ' ')
  [ "$names" = "frozen_runtime single_compare xlsx_runtime product_configuration signed_update_manifest standard_workflows " ] ||
    fail "$verdict: checks were $names"
  [ "$(grep -c '^      "status": "PASS",$' "$verdict")" -eq 6 ] || fail "$verdict: not every check passed"
}

# The installed program.
cmake --install "$build_dir" --prefix "$work/installed" > /dev/null
[ -x "$work/installed/quellbrook" ] || fail "the installed program is missing"
installed_config="$work/installed/quellbrook_assets/product_config.json"
[ -f "$installed_config" ] || fail "the installed product configuration is missing"
grep -q "^  \"version\": \"$version\",$" "$installed_config" ||
  fail "the installed product configuration does not name version $version"
self_test "$work/installed/quellbrook" "$work/installed_self_test" 0 PASS
require_all_checks "$work/installed_self_test"

# The TGZ archive, unpacked.
(cd "$build_dir" && cpack -G TGZ -B "$work/package" > /dev/null) || fail "cpack failed"
mkdir "$work/unpacked"
tar -xzf "$work"/package/Quellbrook-*.tar.gz -C "$work/unpacked"
unpacked=$(find "$work/unpacked" -mindepth 2 -maxdepth 2 -name quellbrook -type f)
[ -n "$unpacked" ] || fail "the archive holds no program"
[ -f "$(dirname "$unpacked")/quellbrook_assets/product_config.json" ] ||
  fail "the archive holds no product configuration"
self_test "$unpacked" "$work/archive_self_test" 0 PASS
require_all_checks "$work/archive_self_test"

# The build tree's program runs in development mode.
self_test "$build_dir/quellbrook" "$work/build_tree_self_test" 61 FAIL
grep -q '"name": "frozen_runtime",' "$work/build_tree_self_test/portable_acceptance.json" &&
  [ "$(grep -c '"name":' "$work/build_tree_self_test/portable_acceptance.json")" -eq 1 ] ||
  fail "the build tree's program did not fail frozen_runtime alone"

echo "check_packaged: the installed and archived programs pass their self-test; the build tree's fails frozen_runtime (61)"
