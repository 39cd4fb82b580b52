# Import libraries that load their library on first use (MinGW-w64's delay-load import libraries,
# made with dlltool -y), for every Windows library the programs use that is not one of the
# system's known DLLs. Windows loads a program's direct imports before any of its code runs and
# looks for a library that is not a known DLL beside the program first; a library linked through
# one of these is loaded only when it is first called, after start-up has limited the search to
# the system folder, and through the hook in qelsetup/utility/base/SystemLibrary.cpp.
#
#   qel::delayed::<name>     the delay-load import library of <name>.dll (qel::delayed::gdiplus)
#
# The export list of each comes from the toolchain's own import library of the same name; the
# libraries are made when the build is configured.
#
# GNU ld drops the stub of an import whose code only calls through its "__imp_" pointer (every
# function the headers declare dllimport); in a delay-load library that stub is what the pointer
# first holds, so the call would jump to address 0. Every export's stub is therefore named as
# undefined on the link line (the response file lib<name>_delayed.keep), which keeps them all.
set(QEL_DELAYED_LIBRARIES bcrypt comctl32 crypt32 dwmapi gdiplus oleacc version wintrust)
if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
  message(FATAL_ERROR "the toolchain's dlltool and nm are needed for the delay-load import libraries")
endif()

function(qel_make_delay_import_library name out keep)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
                  OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${import_library}")
    message(FATAL_ERROR "the toolchain has no import library lib${name}.a")
  endif()
  execute_process(COMMAND ${CMAKE_NM} "${import_library}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${import_library}")
  endif()
  # Each export is a code symbol "_Name@N" (stdcall) or "_Name" in the import library.
  string(REGEX MATCHALL "[0-9a-f]+ T _[A-Za-z0-9_@]+" entries "${symbols}")
  set(exports "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[0-9a-f]+ T _" "" export "${entry}")
    list(APPEND exports "${export}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(SORT exports)
  if(NOT exports)
    message(FATAL_ERROR "no exports found in ${import_library}")
  endif()
  list(JOIN exports "\n" export_lines)
  set(def "${out}.def")
  file(WRITE "${def}" "LIBRARY ${name}.dll\nEXPORTS\n${export_lines}\n")
  list(TRANSFORM exports PREPEND "-Wl,-u,_")
  list(JOIN exports "\n" keep_lines)
  file(WRITE "${keep}" "${keep_lines}\n")
  # -k: the names the DLL exports carry no "@N". The output is named without its folder and the
  # temporary files with a fixed prefix: dlltool derives symbol names from both, and every build
  # must make the same ones wherever it lies.
  get_filename_component(out_name "${out}" NAME)
  execute_process(COMMAND ${CMAKE_DLLTOOL} -k -d "${def}" -y "${out_name}" --temp-prefix qeldelay_${name}
                  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/delayimp RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "dlltool -y failed for ${name}.dll")
  endif()
endfunction()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/delayimp)
foreach(name IN LISTS QEL_DELAYED_LIBRARIES)
  set(library ${CMAKE_BINARY_DIR}/delayimp/lib${name}_delayed.a)
  set(keep ${CMAKE_BINARY_DIR}/delayimp/lib${name}_delayed.keep)
  if(NOT EXISTS ${library} OR NOT EXISTS ${keep})
    qel_make_delay_import_library(${name} ${library} ${keep})
  endif()
  add_library(qel::delayed::${name} STATIC IMPORTED GLOBAL)
  # The toolchain's library follows for what is not an import (the GDI+ wrapper's cached
  # objects); every function is taken from the delay-load library before it.
  set_target_properties(qel::delayed::${name} PROPERTIES IMPORTED_LOCATION ${library} INTERFACE_LINK_LIBRARIES ${name}
                        INTERFACE_LINK_OPTIONS "@${keep}")
endforeach()
