#!/usr/bin/env bash
# in_lan.sh HOSTNAME PROGRAM ARGS...: runs PROGRAM on host 1 of a fresh
# one-host virtual LAN, with that host name; exits 77 when not root.
set -euo pipefail
lan=$(cd "$(dirname "$0")/../.." && pwd)/scripts/lan
name=$1
shift
# shellcheck disable=SC2016 # expanded by the inner bash
exec "$lan" run 1 -- bash -c 'exec "$0" exec "$CORVELLA_LAN_PREFIX" 1 "$1" -- "${@:2}"' \
  "$lan" "$name" "$@"
