# Embeds web/dist into the server as byte arrays. When the client has not been
# built, an empty table is generated so the server still builds.
set(ZV_WEBUI_GEN ${CMAKE_BINARY_DIR}/generated/webui_files.cpp)
add_custom_target(zv_webui_gen ALL
  COMMAND ${CMAKE_COMMAND} -DDIST=${CMAKE_SOURCE_DIR}/web/dist -DOUT=${ZV_WEBUI_GEN}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_dir.cmake
  BYPRODUCTS ${ZV_WEBUI_GEN}
  COMMENT "Embedding web/dist")
add_library(zv_webui STATIC ${ZV_WEBUI_GEN} ${CMAKE_SOURCE_DIR}/backend/internal/webui/webui.cpp)
add_dependencies(zv_webui zv_webui_gen)
target_include_directories(zv_webui PUBLIC ${CMAKE_SOURCE_DIR}/backend)
