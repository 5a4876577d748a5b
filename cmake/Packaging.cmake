# Installation (cmake --install) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS vorandel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  set(VORANDEL_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/doc/vorandel.1)
  # The page is read as it stands (man ./doc/vorandel.1), so it names the version itself;
  # a release that forgets to update it does not configure.
  file(STRINGS ${VORANDEL_MANUAL_PAGE} title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"vorandel ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "doc/vorandel.1 does not name version ${PROJECT_VERSION}: ${title}")
  endif()
  install(FILES ${VORANDEL_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
