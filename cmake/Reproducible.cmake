# Byte-identical builds of the same sources, wherever they are checked out and built: the linker
# writes no time stamp into the PE headers, and source and build folders are mapped to paths
# relative to the repository wherever the compiler would embed them (__FILE__ in the failure
# report's "xm file:" line, debug information).
set(QEL_REPRODUCIBLE_COMPILE_FLAGS
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
set(QEL_REPRODUCIBLE_LINK_FLAGS -Wl,--no-insert-timestamp)

add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX,ASM>:${QEL_REPRODUCIBLE_COMPILE_FLAGS}>")
add_link_options(${QEL_REPRODUCIBLE_LINK_FLAGS})
