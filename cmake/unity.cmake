# Unity builds by source folder.
#
#   zv_unity_by_folder(<target> ROOT <dir> MAX_FILES <n> [EXCLUDE <path relative to ROOT>...])
#
# The target's .cpp files under ROOT are compiled as one unit per folder
# (service/bank, repository/exam, ...): each unit includes the folder's files
# in name order, so the heavy headers they share are parsed once per folder
# instead of once per file. A folder with more than MAX_FILES files is split
# into equal runs of consecutive files, so that a change to one file does not
# recompile a whole large folder. A folder with one file, and every EXCLUDE
# file, is compiled on its own as before.
#
# New files join their folder's unit by themselves (the source globs are
# CONFIGURE_DEPENDS). Files of one unit share one translation unit: helpers
# in an anonymous namespace, `static` functions and file-scope `using`
# declarations of one file are visible to the files after it. Give such
# helpers distinct names, or list the file in EXCLUDE, when two files of a
# folder clash; configure with -DZV_UNITY_BUILD=OFF to build file by file.
function(zv_unity_by_folder target)
  cmake_parse_arguments(ARG "" "ROOT;MAX_FILES" "EXCLUDE" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)

  set(excluded)
  foreach(rel IN LISTS ARG_EXCLUDE)
    list(APPEND excluded "${ARG_ROOT}/${rel}")
  endforeach()

  set(keys)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    file(RELATIVE_PATH rel "${ARG_ROOT}" "${path}")
    if(rel MATCHES "^\\.\\./" OR path IN_LIST excluded)
      continue()
    endif()
    get_filename_component(folder "${rel}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "u_${folder}" key)
    list(APPEND keys ${key})
    list(APPEND files_${key} "${path}")
  endforeach()
  if(keys)
    list(REMOVE_DUPLICATES keys)
  endif()

  foreach(key IN LISTS keys)
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    if(count LESS 2)
      continue()
    endif()
    math(EXPR parts "(${count} + ${ARG_MAX_FILES} - 1) / ${ARG_MAX_FILES}")
    math(EXPR per_part "(${count} + ${parts} - 1) / ${parts}")
    set(index 0)
    foreach(path IN LISTS files)
      math(EXPR part "${index} / ${per_part}")
      set_source_files_properties("${path}" PROPERTIES UNITY_GROUP "${key}_${part}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()

  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
