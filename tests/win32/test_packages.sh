#!/usr/bin/env bash
# The Windows packages as a user meets them, under wine in a virtual-LAN
# host of their own: the portable zip's contents, then the installer run
# silently, what it put where (the Start menu entry starting corvella.exe
# in its own folder, where User Manual looks for manual.html), and the
# uninstaller taking every bit of it away again.
#   test_packages.sh WINEHOST TEMPLATE WORKDIR ZIP SETUP EXE PROBE SOURCE CLI CLI_TEXT
set -uo pipefail
winehost=$1 template=$2 work=$3 zip=$4 setup=$5 exe=$6 probe=$7 source=$8 cli=$9 cli_text=${10}
[[ $(id -u) == 0 ]] || { echo "skipped: needs root for network namespaces"; exit 77; }

# shellcheck source=tests/win32/checks.sh
. "$(dirname "$0")/checks.sh"

# The home of whoever runs this test, as everything the test starts sees
# it: a folder of this test's own, so that anything written into it shows
# (the machine's real home changes all the time beside the test, with
# other users' caches and builds).
export HOME=$work/caller-home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
rm -rf "$HOME"
mkdir -p "$HOME"
# Polls COMMAND... for up to 10 s (the silent uninstaller works on after
# it has returned, from a copy of itself).
within_10s() {
  local i
  for ((i = 0; i < 100; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

session=$work/session
"$winehost" lan-down "$session" >/dev/null 2>&1
trap '"$winehost" lan-down "$session"; rm -rf "$work/unzipped"' EXIT
"$winehost" lan-up "$session" "$template" pkghost || { echo "FAIL: no wine host"; exit 1; }
wine_in_host() { "$winehost" run "$session" -- wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
unix_path() { wine_in_host winepath -u "$1"; }

# The portable zip: one folder with both programs, the terminal one's
# manual page as text, the manual and the licence.
expected=$'Corvella/\nCorvella/corvella.exe\nCorvella/corvella-cli.exe\nCorvella/corvella-cli.txt\nCorvella/manual.html'
[[ -f $source/LICENSE ]] && expected+=$'\nCorvella/LICENSE.txt'
listed=$(unzip -Z1 "$zip" | sort)
check zip_lists_the_files "$([[ $listed == "$(sort <<<"$expected")" ]]; echo $?)" "$listed"
rm -rf "$work/unzipped"
mkdir -p "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
check zip_holds_the_built_program "$(cmp -s "$exe" "$work/unzipped/Corvella/corvella.exe"; echo $?)" "differs"
check zip_holds_the_built_terminal_program "$(cmp -s "$cli" "$work/unzipped/Corvella/corvella-cli.exe"; echo $?)" "differs"
check zip_holds_the_terminal_programs_page "$(cmp -s "$cli_text" "$work/unzipped/Corvella/corvella-cli.txt"; echo $?)" "differs"
# Plain text that Notepad shows as it is: ASCII, CR LF line ends, the
# page's sections and this version.
version=$(sed -nE 's/^project\(Corvella VERSION ([0-9.]+).*/\1/p' "$source/CMakeLists.txt")
page_is_plain_text() {
  LC_ALL=C grep -q '[^[:print:][:space:]]' "$cli_text" && return 1
  [[ $(grep -c $'\r$' "$cli_text") == $(wc -l <"$cli_text") ]] || return 1
  grep -q '^CORVELLA-CLI(1)' "$cli_text" && grep -q "^SYNOPSIS" "$cli_text" \
    && grep -q "corvella-cli send \[--to host\]" "$cli_text" && grep -q "Corvella $version" "$cli_text"
}
page_is_plain_text
check terminal_programs_page_is_plain_text "$?" "$(head -c 300 "$cli_text" | od -c | head -5)"
check zip_holds_the_manual "$(cmp -s "$source/resources/manual.html" "$work/unzipped/Corvella/manual.html"; echo $?)" "differs"

# A 32-bit installer would do nothing under this wine and still exit 0.
check installer_is_64_bit "$(file "$setup" | grep -q 'PE32+ executable'; echo $?)" "$(file "$setup")"
# Silently; into folder $1 when one is given.
install() {
  "$winehost" run "$session" -- wine "$setup" /S ${1:+"/D=$1"} </dev/null >/dev/null 2>&1
}
install
check installer_exits_0 "$?" "non-zero exit"

local_app_data=$(wine_in_host cmd /c echo %LOCALAPPDATA%)
programs=$(wine_in_host cmd /c echo %APPDATA%)'\Microsoft\Windows\Start Menu\Programs'
installed_win="$local_app_data\\Programs\\Corvella"
installed=$(unix_path "$installed_win")
shortcut=$(unix_path "$programs\\Corvella.lnk")
files=$(cd "$installed" 2>/dev/null && ls -A | sort)
want=$'corvella-cli.exe\ncorvella-cli.txt\ncorvella.exe\nmanual.html\nuninstall.exe'
[[ -f $source/LICENSE ]] && want=$'LICENSE.txt\n'$want
check installs_the_files "$([[ $files == "$(sort <<<"$want")" ]]; echo $?)" "in $installed: $(tr '\n' ' ' <<<"$files")"
check installs_the_built_program "$(cmp -s "$exe" "$installed/corvella.exe"; echo $?)" "differs"
check installs_the_terminal_program_beside_it "$(cmp -s "$cli" "$installed/corvella-cli.exe"; echo $?)" "differs"
check installs_its_page_beside_it "$(cmp -s "$cli_text" "$installed/corvella-cli.txt"; echo $?)" "differs"
cli_version=$(wine_in_host "$installed_win\\corvella-cli.exe" --version)
check installed_terminal_program_runs "$([[ $cli_version == "corvella-cli $version" ]]; echo $?)" "$cli_version"
check installs_the_manual_beside_it "$(cmp -s "$source/resources/manual.html" "$installed/manual.html"; echo $?)" "differs"

probed=$("$winehost" run "$session" -- wine "$probe" "$programs\\Corvella.lnk" </dev/null 2>/dev/null | tr -d '\r')
check start_menu_entry_starts_the_program \
  "$([[ $probed == *"target=$installed_win\\corvella.exe"* ]]; echo $?)" "$probed"
check start_menu_entry_works_in_the_programs_folder \
  "$([[ $probed == *$'\n'"folder=$installed_win" ]]; echo $?)" "$probed"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvella'
uninstall_string=$(wine_in_host reg query "$key" /v UninstallString)
check registers_its_uninstaller \
  "$([[ $uninstall_string == *"\"$installed_win\\uninstall.exe\""* ]]; echo $?)" "$uninstall_string"

"$winehost" run "$session" -- wine "$installed_win\\uninstall.exe" /S </dev/null >/dev/null 2>&1
check uninstaller_exits_0 "$?" "non-zero exit"
gone() { [[ ! -e $installed && ! -e $shortcut ]]; }
within_10s gone
check uninstall_removes_the_folder_and_the_entry "$?" "left: $(ls -A "$installed" 2>/dev/null | tr '\n' ' ') $([[ -e $shortcut ]] && echo "$shortcut")"
unregistered() { ! "$winehost" run "$session" -- wine reg query "$key" </dev/null >/dev/null 2>&1; }
within_10s unregistered
check uninstall_removes_its_registry_key "$?" "$key is still there"
left=$(shopt -s nocaseglob nullglob; cd "$(dirname "$shortcut")" && echo *corvella*)
check nothing_left_in_the_start_menu "$([[ -z $left ]]; echo $?)" "$left"

# Upgrades and moves: one install at a time, and never an orphan.
registered() { wine_in_host reg query "$key" /v "$1" | sed -n 's/.*REG_SZ *//p'; }
first='C:\Tools\Corvella' second='C:\Other\Corvella'
first_unix=$(unix_path "$first")
second_unix=$(unix_path "$second")
install "$first"
status=$?
check installs_into_a_folder_of_the_users "$([[ $status == 0 && -f $first_unix/corvella.exe ]]; echo $?)" \
  "status $status, $(ls -A "$first_unix" 2>/dev/null | tr '\n' ' ')"
echo "the user's own" >"$first_unix/notes.txt"
install
where=$(registered InstallLocation)
check an_upgrade_goes_into_the_folder_in_use \
  "$([[ -f $first_unix/corvella.exe && ! -e $installed && $where == "$first" ]]; echo $?)" \
  "registered '$where'; $(ls -d "$installed" 2>/dev/null)"
install "$second"
status=$?
check a_second_folder_installs "$([[ $status == 0 && -f $second_unix/corvella.exe ]]; echo $?)" \
  "status $status, $(ls -A "$second_unix" 2>/dev/null | tr '\n' ' ')"
left=$(cd "$first_unix" && ls -A)
check a_second_folder_takes_the_first_install_away \
  "$([[ $left == notes.txt ]]; echo $?)" "left in $first: $(tr '\n' ' ' <<<"$left")"
where=$(registered InstallLocation)
probed=$("$winehost" run "$session" -- wine "$probe" "$programs\\Corvella.lnk" </dev/null 2>/dev/null | tr -d '\r')
check the_entries_name_the_second_folder \
  "$([[ $where == "$second" && $probed == *"target=$second\\corvella.exe"* ]]; echo $?)" \
  "registered '$where'; $probed"
uninstaller=$(registered UninstallString)
"$winehost" run "$session" -- wine "${uninstaller//\"/}" /S </dev/null >/dev/null 2>&1
all_gone() { [[ ! -e $second_unix && ! -e $shortcut ]] && unregistered; }
within_10s all_gone
check its_uninstaller_leaves_no_install "$?" \
  "left: $(ls -A "$second_unix" 2>/dev/null | tr '\n' ' ') $([[ -e $shortcut ]] && echo "$shortcut")"

# Wine's menu builder would have put the Start menu entry (and icons)
# into the caller's home, an entry that starts the program outside any
# virtual-LAN host.
written=$(cd "$HOME" && find . -mindepth 1 | sort)
check nothing_written_into_the_callers_home "$([[ -z $written ]]; echo $?)" "$(tr '\n' ' ' <<<"$written")"

exit "$failed"
