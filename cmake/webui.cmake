# Embeds web/dist into the server. zv_embed (a build tool) writes a file table
# whose data is pulled in with .incbin, each file with its gzip and brotli
# forms made at build time. When the client has not been built, an empty table
# is generated so the server still builds. An unchanged client costs nothing.
find_package(ZLIB REQUIRED)
pkg_check_modules(BROTLIENC IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC IMPORTED_TARGET libbrotlidec)  # tests decode what was embedded

add_executable(zv_embed ${CMAKE_SOURCE_DIR}/backend/internal/webui/embed_tool.cpp)
set_target_properties(zv_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(zv_embed PRIVATE ZLIB::ZLIB OpenSSL::Crypto)
if(BROTLIENC_FOUND)
  target_link_libraries(zv_embed PRIVATE PkgConfig::BROTLIENC)
  target_compile_definitions(zv_embed PRIVATE ZV_HAVE_BROTLI=1)
else()
  message(STATUS "libbrotlienc not found: the client is embedded with gzip forms only")
endif()

set(ZV_WEBUI_OUT ${CMAKE_BINARY_DIR}/generated/webui)
set(ZV_WEBUI_GEN ${ZV_WEBUI_OUT}/webui_files.cpp)
add_custom_target(zv_webui_gen ALL
  COMMAND zv_embed ${CMAKE_SOURCE_DIR}/web/dist ${ZV_WEBUI_OUT}
  BYPRODUCTS ${ZV_WEBUI_GEN}
  COMMENT "Embedding web/dist")
add_library(zv_webui STATIC ${ZV_WEBUI_GEN} ${CMAKE_SOURCE_DIR}/backend/internal/webui/webui.cpp)
add_dependencies(zv_webui zv_webui_gen)
target_include_directories(zv_webui PUBLIC ${CMAKE_SOURCE_DIR}/backend)
