# Unity builds by source folder.
#
#   zv_unity_by_folder(<target> ROOT <dir> MAX_FILES <n> [EXCLUDE <path relative to ROOT>...])
#
# The target's .cpp files under ROOT are compiled as one unit per folder
# (service/bank, repository/exam, ...): each unit includes the folder's files
# in name order, so the heavy headers they share are parsed once per folder
# instead of once per file. The file of a folder that has only one joins its
# parent folder's unit (repository/room/room_repository.cpp goes with the
# other lone files under repository/), as long as the parent then has two or
# more; these files live in the namespaces of their own folders. A unit with
# more than MAX_FILES files is split into equal runs of consecutive files, so
# that a change to one file does not recompile a whole large folder. Every
# EXCLUDE file, and a lone file left alone at the top, is compiled on its own.
#
# New files join their folder's unit by themselves (the source globs are
# CONFIGURE_DEPENDS). Files of one unit share one translation unit: helpers
# in an anonymous namespace, `static` functions and file-scope `using`
# declarations of one file are visible to the files after it. Give such
# helpers distinct names, or list the file in EXCLUDE, when two files of a
# unit clash; configure with -DZV_UNITY_BUILD=OFF to build file by file.
function(zv_unity_by_folder target)
  cmake_parse_arguments(ARG "" "ROOT;MAX_FILES" "EXCLUDE" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)

  set(excluded)
  foreach(rel IN LISTS ARG_EXCLUDE)
    list(APPEND excluded "${ARG_ROOT}/${rel}")
  endforeach()

  # Files by folder (relative to ROOT; "." for ROOT itself).
  set(folders)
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
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT DEFINED files_${id})
      list(APPEND folders "${folder}")
      set(files_${id})
    endif()
    list(APPEND files_${id} "${path}")
  endforeach()

  # A lone file moves up to its parent folder, deepest folders first, so a
  # parent counts the lone files of its subfolders before its own turn.
  foreach(folder IN LISTS folders)
    set(walk "${folder}")
    while(NOT walk STREQUAL ".")
      get_filename_component(walk "${walk}" DIRECTORY)
      if(walk STREQUAL "")
        set(walk ".")
      endif()
      string(MAKE_C_IDENTIFIER "${walk}" id)
      if(NOT DEFINED files_${id})
        list(APPEND folders "${walk}")
        set(files_${id})
      endif()
    endwhile()
  endforeach()
  set(by_depth)
  foreach(folder IN LISTS folders)
    string(REGEX MATCHALL "/" slashes "${folder}")
    list(LENGTH slashes depth)
    if(NOT folder STREQUAL ".")
      math(EXPR depth "${depth} + 1")
    endif()
    math(EXPR rank "100 - ${depth}")
    list(APPEND by_depth "${rank}|${folder}")
  endforeach()
  list(SORT by_depth)
  foreach(entry IN LISTS by_depth)
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
    string(MAKE_C_IDENTIFIER "${folder}" id)
    list(LENGTH files_${id} count)
    if(count EQUAL 1 AND NOT folder STREQUAL ".")
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL "")
        set(parent ".")
      endif()
      string(MAKE_C_IDENTIFIER "${parent}" parent_id)
      list(APPEND files_${parent_id} ${files_${id}})
      set(files_${id})
    endif()
  endforeach()

  foreach(folder IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(files ${files_${id}})
    list(SORT files)
    list(LENGTH files count)
    if(count LESS 2)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "u_${folder}" key)
    if(folder STREQUAL ".")
      set(key "u_")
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
