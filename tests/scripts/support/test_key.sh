# shellcheck shell=bash
# Sourced by the test scripts. write_test_key writes, into the current folder, the key file of
# the key the C++ tests call KEY_DIGITS, readable by its owner alone as the program wants it.
write_test_key() {
  (
    umask 077
    printf -- '-------BEGIN VORANDEL KEY-------\r\n%s\r\n--------END VORANDEL KEY--------\r\n' \
      8d116ece1738f7d93d9c172411e20b8f > vorandel.masterkey
  )
}
