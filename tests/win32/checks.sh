# shellcheck shell=bash
# Shared by the shell tests here: `check NAME STATUS DETAIL` prints ok or
# FAIL (with the detail) and remembers a failure in $failed.
# shellcheck disable=SC2034 # read by the sourcing test
failed=0
check() {
  if [[ $2 == 0 ]]; then
    echo "ok $1"
  else
    echo "FAIL $1: $3"
    failed=1
  fi
}
