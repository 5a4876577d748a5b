# Run by cmake --install (install(CODE) in Packaging.cmake), before and after the files are
# installed: records in the build folder every file the install wrote
# (installed_files.txt) and every folder it made (installed_folders.txt, deepest first),
# so that the uninstall removes those folders and no folder that was there before. A second
# install from the same build folder adds to the record what is still installed of the
# first, so that installing again (after a rebuild) keeps the folders the first made on the
# list. Paths include DESTDIR. cpack's own install into its staging folder is not recorded:
# the record would otherwise name the package's /usr paths, as CMake's install_manifest.txt
# then does.
#
# Expects vorandel_record_folders (the install's folders, relative to the prefix or
# absolute), vorandel_record_dir (the build folder) and vorandel_cpack_staging (the folder
# under which cpack stages).

# The path on the disk of an install folder.
function(vorandel_install_path folder OUTPUT)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  get_filename_component(folder "$ENV{DESTDIR}${folder}" ABSOLUTE)
  set(${OUTPUT} "${folder}" PARENT_SCOPE)
endfunction()

# Whether this install is cpack's, into its staging folder.
function(vorandel_under_cpack OUTPUT)
  string(FIND "$ENV{DESTDIR}" "${vorandel_cpack_staging}/" at)
  if(at EQUAL 0)
    set(${OUTPUT} TRUE PARENT_SCOPE)
  else()
    set(${OUTPUT} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Before the files: notes each install folder that does not exist yet, and each above it.
function(vorandel_note_missing_folders)
  set(missing "")
  foreach(folder IN LISTS vorandel_record_folders)
    vorandel_install_path("${folder}" path)
    while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
      list(APPEND missing "${path}")
      get_filename_component(parent "${path}" DIRECTORY)
      if(parent STREQUAL path)
        break()
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  set_property(GLOBAL PROPERTY vorandel_missing_folders "${missing}")
endfunction()

# The lines of an earlier record that still name a folder (FOLDERS) or something else
# (FILES).
function(vorandel_still_there record kind OUTPUT)
  set(kept "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines)
    foreach(line IN LISTS lines)
      if(kind STREQUAL FOLDERS AND IS_DIRECTORY "${line}")
        list(APPEND kept "${line}")
      elseif(kind STREQUAL FILES AND (EXISTS "${line}" OR IS_SYMLINK "${line}")
             AND NOT IS_DIRECTORY "${line}")
        list(APPEND kept "${line}")
      endif()
    endforeach()
  endif()
  set(${OUTPUT} "${kept}" PARENT_SCOPE)
endfunction()

function(vorandel_write_list record entries)
  list(JOIN entries "\n" text)
  if(NOT text STREQUAL "")
    string(APPEND text "\n")
  endif()
  file(WRITE "${record}" "${text}")
endfunction()

# After the files: writes the record.
function(vorandel_write_install_record)
  vorandel_under_cpack(under_cpack)
  if(under_cpack)
    return()
  endif()
  set(files_record "${vorandel_record_dir}/installed_files.txt")
  set(folders_record "${vorandel_record_dir}/installed_folders.txt")
  vorandel_still_there("${files_record}" FILES files)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(file "$ENV{DESTDIR}${file}" ABSOLUTE)
    list(APPEND files "${file}")
  endforeach()
  vorandel_still_there("${folders_record}" FOLDERS folders)
  get_property(missing GLOBAL PROPERTY vorandel_missing_folders)
  foreach(folder IN LISTS missing)
    if(IS_DIRECTORY "${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES folders)
  # A folder after every folder inside it, for rmdir.
  list(SORT folders ORDER DESCENDING)
  vorandel_write_list("${files_record}" "${files}")
  vorandel_write_list("${folders_record}" "${folders}")
endfunction()
