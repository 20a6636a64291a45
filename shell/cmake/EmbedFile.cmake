# zl_embed_file(<out.cpp> <input file> <namespace> <function>): writes a C++ source that
# defines `std::span<const std::uint8_t> <namespace>::<function>()` over the file's bytes.
function(zl_embed_file out input ns fn)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out} -DNS=${ns} -DFN=${fn}
            -P ${PROJECT_SOURCE_DIR}/shell/cmake/EmbedFileScript.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/shell/cmake/EmbedFileScript.cmake
    VERBATIM)
endfunction()
