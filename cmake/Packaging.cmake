# Installation (cmake --install), the Debian package (cpack -G DEB) and, for Windows, a ZIP
# (cpack -G ZIP in the cross build).
include(GNUInstallDirs)

if(WIN32)
  # Everything in the ZIP's top folder, as a Windows user unpacks and runs it; the texts with
  # an ending Windows opens and CR LF line ends.
  install(TARGETS vorandel RUNTIME DESTINATION .)
  # The pages under doc/ that the README links go beside it, under doc/ and by the names the
  # links give, so that its links lead somewhere in the unpacked ZIP too.
  set(doc_pages commands.md messages.md keys.md trees.md promises.md windows.md formats.md
      install.md speed.md performance.md)
  set(texts README.md LICENSE)
  foreach(page ${doc_pages})
    list(APPEND texts doc/${page})
  endforeach()
  foreach(text ${texts})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
    file(READ ${PROJECT_SOURCE_DIR}/${text} contents)
    string(REPLACE "\r\n" "\n" contents "${contents}")
    string(REPLACE "\n" "\r\n" contents "${contents}")
    get_filename_component(folder ${text} DIRECTORY)
    if(folder STREQUAL "")
      get_filename_component(stem ${text} NAME_WE)
      set(name ${stem}.txt)
      set(folder .)
    else()
      get_filename_component(name ${text} NAME)
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/${folder}/${name} "${contents}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${folder}/${name} DESTINATION ${folder})
  endforeach()
  # The picture that doc/speed.md and doc/performance.md show, and the figures it is drawn from.
  install(FILES ${PROJECT_SOURCE_DIR}/doc/speed.svg ${PROJECT_SOURCE_DIR}/doc/speed.dat
          DESTINATION doc)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # The folders the files go into: the install records which of them, and of the folders above
  # them, it made, and which files it wrote, for the uninstall (cmake/InstallRecord.cmake).
  set(install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
      ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(CODE "set(vorandel_record_folders \"${install_folders}\")
set(vorandel_record_dir \"${CMAKE_BINARY_DIR}\")
set(vorandel_cpack_staging \"${CMAKE_BINARY_DIR}/_CPack_Packages\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallRecord.cmake\")
vorandel_note_missing_folders()")
  install(TARGETS vorandel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(VORANDEL_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/doc/vorandel.1)
  # The page is read as it stands (man ./doc/vorandel.1), so it names the version itself;
  # a release that forgets to update it does not configure.
  file(STRINGS ${VORANDEL_MANUAL_PAGE} title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"vorandel ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "doc/vorandel.1 does not name version ${PROJECT_VERSION}: ${title}")
  endif()

  # Installed compressed, as Debian's policy asks: gzip -9n leaves no name or time stamp in
  # the file, so the package is the same from build to build.
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  add_custom_command(
    OUTPUT ${compressed}/vorandel.1.gz ${compressed}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
    COMMAND gzip -9n -c ${VORANDEL_MANUAL_PAGE} > ${compressed}/vorandel.1.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${compressed}/changelog.gz
    DEPENDS ${VORANDEL_MANUAL_PAGE} ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(vorandel_compressed_docs ALL
    DEPENDS ${compressed}/vorandel.1.gz ${compressed}/changelog.gz)
  # Without a home page the copyright file has no Source field, which Debian's format lets be
  # left out.
  set(copyright_template ${PROJECT_SOURCE_DIR}/packaging/copyright)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright_template})
  file(READ ${copyright_template} copyright)
  if(VORANDEL_HOMEPAGE STREQUAL "")
    string(REPLACE "Source: @VORANDEL_HOMEPAGE@\n" "" copyright "${copyright}")
  endif()
  file(CONFIGURE OUTPUT ${compressed}/copyright CONTENT "${copyright}" @ONLY)

  install(FILES ${compressed}/vorandel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${compressed}/copyright ${compressed}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/vorandel.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vorandel)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/_vorandel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(CODE "vorandel_write_install_record()")
endif()

set(CPACK_PACKAGE_NAME vorandel)
set(CPACK_PACKAGE_VENDOR "the vorandel authors")
set(CPACK_PACKAGE_CONTACT "${VORANDEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt or decrypt one file under a master key file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "vorandel encrypts or decrypts one file at a time with its own 128-bit block\n"
  "cipher, under a master key kept as 32 hexadecimal digits in the key file\n"
  "vorandel.masterkey. Every output replaces its target only once it is complete\n"
  "and synced, so no run damages a file the user had.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORANDEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VORANDEL_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion works from the package only where bash-completion is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackage.cmake)
set(CPACK_VORANDEL_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageTimes.cmake)
set(CPACK_VORANDEL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
include(CPack)
