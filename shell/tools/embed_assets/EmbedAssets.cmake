# zl_embed_assets(<target> FOLDER <dir> [DEPENDS <targets or files>...])
#
# Defines the static library <target> (linked to zl_assets) whose one source, generated at build
# time by embed_assets, holds every file under <dir> and defines zl::assets::embedded_asset_store().
# The source is regenerated when a file under <dir> is added, removed or changed, when the tool
# changes, or when one of DEPENDS changes; it is only rewritten when its content differs.
function(zl_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FOLDER" "DEPENDS")
  if(NOT ARG_FOLDER)
    message(FATAL_ERROR "zl_embed_assets(${target}): FOLDER is required")
  endif()
  get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  # CONFIGURE_DEPENDS re-globs at every build, so added or removed files are noticed too.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")

  # A removed file leaves no newer input behind, so the list itself is an input too; it is only
  # rewritten when it changes.
  set(listing_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.files")
  string(REPLACE ";" "\n" listing "${inputs}")
  set(old_listing "")
  if(EXISTS "${listing_file}")
    file(READ "${listing_file}" old_listing)
  endif()
  if(NOT EXISTS "${listing_file}" OR NOT old_listing STREQUAL listing)
    file(WRITE "${listing_file}" "${listing}")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  # The stamp records the last run; the source keeps its old time when nothing changed, so the
  # store is not recompiled needlessly.
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${out}"
    COMMAND embed_assets "${folder}" "${out}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS embed_assets "${listing_file}" ${inputs} ${ARG_DEPENDS}
    COMMENT "Embedding ${folder} into ${target}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS "${stamp}")

  add_library(${target} STATIC "${out}")
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC zl_assets)
endfunction()
