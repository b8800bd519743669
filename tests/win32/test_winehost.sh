#!/usr/bin/env bash
# scripts/winehost's guard: nothing runs under a prefix whose wineserver is
# not inside the prefix's own host. Made wrong on purpose: the session says
# host 1, its server runs in host 2 (still a private namespace, so nothing
# could reach the machine's network even if the guard failed).
#   test_winehost.sh WINEHOST LAN TEMPLATE WORKDIR
set -uo pipefail
winehost=$1 lan=$2 template=$3 work=$4
[[ $(id -u) == 0 ]] || { echo "skipped: needs root for network namespaces"; exit 77; }

# shellcheck source=tests/win32/checks.sh
. "$(dirname "$0")/checks.sh"

prefix=wt$$
session=$work/misplaced
good=$work/good
cleanup() {
  "$winehost" down "$good" >/dev/null 2>&1
  if [[ -d $session/prefix ]]; then
    WINEPREFIX=$session/prefix "$lan" exec "$prefix" 2 other -- wineserver -k >/dev/null 2>&1
    WINEPREFIX=$session/prefix "$lan" exec "$prefix" 2 other -- wineserver -w >/dev/null 2>&1
    server_dir=$(cat "$session/prefix/wineserver" 2>/dev/null)
    [[ $server_dir =~ ^wine-[A-Za-z0-9]+$ ]] && rm -rf "/tmp/$server_dir"
  fi
  rm -rf "$session"
  "$lan" down "$prefix"
}
trap cleanup EXIT
rm -rf "$session" "$good"
mkdir -p "$work"
"$lan" up "$prefix" 2 || exit 1

# A session without any server is refused.
mkdir -p "$session"
cp -a "$template" "$session/prefix"
rm -f "$session/prefix/.corvella-template"
echo "$prefix 1 winhost" >"$session/host"
marker=$work/ran
rm -f "$marker"
"$winehost" run "$session" -- touch "$marker" 2>/dev/null
check refuses_without_a_server "$([[ $? != 0 && ! -e $marker ]]; echo $?)" "ran"

# The server in host 2, the session claiming host 1.
WINEPREFIX=$session/prefix "$lan" exec "$prefix" 2 other -- wineserver -p </dev/null >/dev/null 2>&1
sleep 0.5
! "$winehost" check "$session" 2>/dev/null
check check_sees_the_server_elsewhere "$?" "check passed"
why=$("$winehost" run "$session" -- touch "$marker" 2>&1)
status=$?
check refuses_a_server_in_another_host "$([[ $status != 0 && ! -e $marker ]]; echo $?)" "status $status"
check says_where_the_server_is "$([[ $why == *"runs in '$prefix-h2', not in $prefix-h1"* ]]; echo $?)" "$why"
: >"$session/address"
! "$winehost" emulate "$session" cmd /c exit 2>/dev/null
check emulator_refuses_too "$?" "emulate ran"

# And the right way round works: the program runs, in its host.
"$winehost" up "$prefix" 1 winhost "$good" "$template" || check up 1 "failed"
"$winehost" check "$good"
check up_starts_the_server_in_the_host "$?" "check failed"
# Wine's desktop process: made by `up`, before any program, and kept after
# the last program has gone (wine ends it one second later otherwise, and
# makes it again for the next program, racing with any other one).
desktops() {
  local pid
  for pid in $(ip netns pids "$prefix-h1" 2>/dev/null); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qi 'explorer.exe /desktop' && echo "$pid"
  done
}
desktop=$(desktops)
check up_makes_the_desktop "$([[ $desktop =~ ^[0-9]+$ ]]; echo $?)" "'$desktop'"
name=$("$winehost" run "$good" -- wine cmd /c hostname </dev/null 2>"$work/stderr" | tr -d '\r')
check program_runs_with_the_hosts_name "$([[ $name == WINHOST ]]; echo $?)" "'$name'"
check a_run_says_nothing_of_its_own "$([[ ! -s $work/stderr ]]; echo $?)" "$(<"$work/stderr")"
for ((i = 0; i < 30; i++)); do
  [[ $(desktops) == "$desktop" ]] || break
  sleep 0.1
done
check the_desktop_outlives_the_programs "$([[ $(desktops) == "$desktop" ]]; echo $?)" \
  "'$desktop' then '$(desktops)'"
# (The server works in the prefix while it writes the registry out.)
served_by=$(ip netns identify "$(pgrep -x wineserver64 | while read -r pid; do
  cwd=$(readlink "/proc/$pid/cwd")
  [[ $cwd == /tmp/$(<"$good/prefix/wineserver")/* || $cwd == "$good/prefix" ]] && echo "$pid"
done)")
check server_is_in_host_1 "$([[ $served_by == "$prefix-h1" ]]; echo $?)" "'$served_by'"
"$winehost" down "$good"
check down_removes_the_session "$([[ ! -e $good && ! -e /etc/netns/$prefix-h1 ]]; echo $?)" "left over"

# Help is an answer, not a mistake: on standard output, status 0.
for tool in "$lan" "$winehost"; do
  help=$("$tool" --help 2>/dev/null)
  status=$?
  check "$(basename "$tool")_help_on_standard_output" \
    "$([[ $status == 0 && $help == *"$(basename "$tool") "* ]]; echo $?)" "status $status: '$help'"
done

exit "$failed"
