#!/usr/bin/env bash
# `scripts/package win64` as a packager meets it, over a stand-in build:
# when the build works, the paths of what it built on standard output and
# no build log; when it fails, the log and a failure.
#   test_package_script.sh PACKAGE WORKDIR
set -uo pipefail
package=$1 work=$2

# shellcheck source=tests/win32/checks.sh
. "$(dirname "$0")/checks.sh"

root=$work/root
rm -rf "$root"
mkdir -p "$root/scripts"
cp "$package" "$root/scripts/package"
echo 'project(Corvella VERSION 9.8.7.6 LANGUAGES CXX)' >"$root/CMakeLists.txt"
# shellcheck disable=SC2016 # expanded by the stand-in
printf '%s\n' '#!/usr/bin/env bash' \
  'echo "[1/2] Building CXX object win32/main.cpp.obj"' \
  '[[ -n ${BREAK_THE_BUILD:-} ]] && { echo "main.cpp:1: error: broken" >&2; exit 1; }' \
  'out=$(dirname "$0")/../build/win64/package' \
  'mkdir -p "$out" && touch "$out/Corvella-9.8.7.6-win64.zip" "$out/Corvella-9.8.7.6-setup.exe"' \
  >"$root/scripts/build"
chmod +x "$root/scripts/build"

built=$root/build/win64/package
out=$("$root/scripts/package" win64 2>"$work/stderr")
status=$?
check built_prints_the_paths \
  "$([[ $status == 0 && $out == "$built/Corvella-9.8.7.6-win64.zip"$'\n'"$built/Corvella-9.8.7.6-setup.exe" ]]; echo $?)" \
  "status $status: '$out'"
check built_shows_no_build_log "$(! grep -q 'Building CXX' "$work/stderr"; echo $?)" "$(<"$work/stderr")"

rm -rf "$root/build"
out=$(BREAK_THE_BUILD=1 "$root/scripts/package" win64 2>"$work/stderr")
status=$?
check broken_fails "$([[ $status != 0 && -z $out ]]; echo $?)" "status $status: '$out'"
check broken_shows_the_build_log \
  "$([[ $(<"$work/stderr") == *"Building CXX"*"main.cpp:1: error: broken"* ]]; echo $?)" "$(<"$work/stderr")"

exit "$failed"
