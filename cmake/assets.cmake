# The page files of ui/ compressed with Brotli into a generated source of the
# platform library. Built from whatever ui/ holds (nothing is fine).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_executable(hl_embed_assets "${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp")
target_link_libraries(hl_embed_assets PRIVATE PkgConfig::BROTLIENC)

file(GLOB HL_UI_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/*")
list(FILTER HL_UI_FILES EXCLUDE REGEX "/\\.[^/]*$")
list(SORT HL_UI_FILES)
set(HL_ASSETS_SOURCE "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${HL_ASSETS_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND hl_embed_assets "${HL_ASSETS_SOURCE}" ${HL_UI_FILES}
  DEPENDS hl_embed_assets ${HL_UI_FILES}
  COMMENT "Embedding the page files"
  VERBATIM)
target_sources(hl_platform PRIVATE "${HL_ASSETS_SOURCE}")
target_link_libraries(hl_platform PRIVATE PkgConfig::BROTLIDEC)
