# shellcheck shell=bash
# Sourced by the package tests. dpkg_when_free runs dpkg with its arguments, and again while
# another dpkg or apt holds dpkg's lock, for up to 5 minutes; its standard error is dpkg's
# from the last try.
dpkg_when_free() {
  local errors
  errors=$(mktemp "${TMPDIR:-/tmp}/vorandel-dpkg-XXXXXX")
  for _ in $(seq 300); do
    if dpkg "$@" 2> "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 0
    fi
    grep -q 'locked by another process' "$errors" || break
    sleep 1
  done
  cat "$errors" >&2
  rm -f "$errors"
  return 1
}
