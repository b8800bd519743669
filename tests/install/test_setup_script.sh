#!/usr/bin/env bash
# `scripts/setup deb` with stand-ins for apt-get and dpkg-checkbuilddeps:
# it asks apt for debian/control's build dependencies and for nothing the
# test suite alone needs, and asks nothing when they are all there.
#   test_setup_script.sh SETUP WORKDIR
set -uo pipefail
setup=$1 work=$2

failed=0
check() {
  if [[ $2 == 0 ]]; then echo "ok $1"; else echo "FAIL $1: $3"; failed=1; fi
}

root=$work/root
bin=$work/bin
rm -rf "$work"
mkdir -p "$root/scripts" "$root/debian" "$bin"
cp "$setup" "$root/scripts/setup"
cp "$(dirname "$setup")/lib.sh" "$root/scripts/lib.sh"
printf 'Source: corvella\nBuild-Depends: debhelper-compat (= 13), cmake\n' >"$root/debian/control"
# Stand-ins: apt-get records what it is asked, sudo runs it, and
# dpkg-checkbuilddeps fails while $work/missing exists.
printf '%s\n' '#!/bin/sh' "echo \"\$*\" >>'$work/apt-calls'" >"$bin/apt-get"
printf '%s\n' '#!/bin/sh' 'exec "$@"' >"$bin/sudo"
printf '%s\n' '#!/bin/sh' "[ ! -e '$work/missing' ]" >"$bin/dpkg-checkbuilddeps"
chmod +x "$bin"/*

touch "$work/missing"
PATH=$bin:$PATH "$root/scripts/setup" deb >"$work/out" 2>&1
status=$?
calls=$(cat "$work/apt-calls" 2>/dev/null)
check missing_deps_succeeds "$([[ $status == 0 ]]; echo $?)" "status $status: $(<"$work/out")"
check asks_apt_for_the_control_files_build_deps \
  "$([[ $calls == *"build-dep -y -q --no-install-recommends $root"* ]]; echo $?)" "$calls"
check asks_for_nothing_the_tests_alone_need \
  "$(! grep -Eq '\b(wine|wine64|nsis|weston|clang|xvfb|mosquitto|lintian|libgtest-dev)\b' <<<"$calls"; echo $?)" "$calls"

rm -f "$work/missing" "$work/apt-calls"
PATH=$bin:$PATH "$root/scripts/setup" deb >"$work/out" 2>&1
status=$?
check all_there_asks_nothing "$([[ $status == 0 && ! -e $work/apt-calls ]]; echo $?)" \
  "status $status: $(cat "$work/apt-calls" 2>/dev/null)"
exit $failed
