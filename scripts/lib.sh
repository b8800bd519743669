# shellcheck shell=bash
# What the scripts and the shell tests share. Sourced after `set -euo
# pipefail`, by a script here as
#   source "$(dirname "$(readlink -f "$0")")/lib.sh"
# Sets `self` (the sourcing script, links resolved), `root` (the source
# tree) and `as_root`.

# shellcheck disable=SC2034 # read by the sourcing script
self=$(readlink -f "$0")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly self root
readonly skip_status=77

# The sudo idiom: "${as_root[@]}" CMD... runs CMD as root, through sudo
# when this is not root already.
# shellcheck disable=SC2034 # read by the sourcing script
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi

# die MESSAGE: a wrong command line or state, in the script's name; exit 2.
die() {
  echo "${self##*/}: $*" >&2
  exit 2
}

# fail MESSAGE: a step that failed, in the script's name; exit 1.
fail() {
  echo "${self##*/}: $*" >&2
  exit 1
}

# usage_text: the command lines of the script's header comment (its first
# block of lines indented by three spaces).
usage_text() {
  awk 'NR > 1 && /^#   / { print substr($0, 3); shown = 1; next } shown { exit }' "$self"
}

# usage: after a mistake, usage_text on standard error, and exit 2.
usage() {
  usage_text >&2
  exit 2
}

# need_root: a run without root reports itself skipped, as ctest expects.
need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root for network namespaces" >&2
    exit "$skip_status"
  fi
}
