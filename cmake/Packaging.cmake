# Installation (cmake --install) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS vorandel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # The manual page carries the project's version; its date is the release's.
  set(VORANDEL_MANUAL_DATE 2026-12-22)
  configure_file(${PROJECT_SOURCE_DIR}/doc/vorandel.1.in ${PROJECT_BINARY_DIR}/vorandel.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vorandel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME vorandel)
set(CPACK_PACKAGE_VENDOR "The vorandel developers")
set(CPACK_PACKAGE_CONTACT "The vorandel developers <vorandel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt or decrypt one file under a master key file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "vorandel encrypts or decrypts one file at a time with its own 128-bit block\n"
  "cipher, under a master key kept as 32 hexadecimal digits in the key file\n"
  "vorandel.masterkey. Every output replaces its target only once it is complete\n"
  "and synced, so no run damages a file the user had.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
