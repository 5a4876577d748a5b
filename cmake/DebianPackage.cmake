# Run by cpack once it has staged the files and before it packs them (CPACK_PRE_BUILD_SCRIPTS):
# what the Debian package needs beyond the layout that cmake --install gives any prefix.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(root "${CPACK_TEMPORARY_DIRECTORY}/usr")
  # Debian's zsh reads its completions from vendor-completions; site-functions is the local
  # administrator's.
  file(MAKE_DIRECTORY "${root}/share/zsh/vendor-completions")
  file(RENAME "${root}/share/zsh/site-functions/_vorandel"
       "${root}/share/zsh/vendor-completions/_vorandel")
  file(REMOVE_RECURSE "${root}/share/zsh/site-functions")
  # What dh_strip takes out besides the symbols: the compilers' own notes.
  execute_process(
    COMMAND "${CPACK_VORANDEL_OBJCOPY}" --remove-section=.comment --remove-section=.note
            "${root}/bin/vorandel"
    COMMAND_ERROR_IS_FATAL ANY)
endif()
