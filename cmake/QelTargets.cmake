# qel_bin_target(<target> [WIDE_ENTRY])
#
# The settings every program and test library of ours shares: it lands in ${QEL_BIN_DIR}, beside
# the installers and the harness tools. WIDE_ENTRY links a wide entry point (wmain, wWinMain).
function(qel_bin_target target)
  cmake_parse_arguments(A "WIDE_ENTRY" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QEL_BIN_DIR})
  if(A_WIDE_ENTRY)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
