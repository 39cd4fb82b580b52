# qel_add_installer(<name>
#     SETTINGS <settings.lua> INSTALL <install.lua> UNINSTALL <uninstall.lua>
#     PAYLOAD <folder> SKIN <folder>
#     [PAYLOAD_SWITCHES <7zz switches...>] [PAYLOAD_DEPENDS <targets or files...>]
#     [AS_SOURCE <GLOBAL_VAR|INSTSCRIPT|UNINSTSCRIPT...>] [WELCOME_QUERY_URL <address>])
#
# AS_SOURCE carries the named scripts as source text instead of bytecode (the engine loads both;
# a script that does not compile can only be carried this way). WELCOME_QUERY_URL gives this
# installer a welcome-number address of its own instead of the build's QEL_WELCOME_QUERY_URL.
# Builds one installer executable from the installer's code and its resources: the three scripts
# compiled to 32-bit Lua 5.2 bytecode ("LUA" "GLOBAL_VAR.LUAC", "INSTSCRIPT.LUAC",
# "UNINSTSCRIPT.LUAC"), the payload folder as "_7Z" "APP.7Z" (first two bytes exchanged), the skin
# folder as "ZIP" 249 (language 2052), icon 128, a version resource whose file version is the
# settings script's global_version and whose names are its global_company_name and
# global_product_name, and the manifest. The executable lands in ${QEL_BIN_DIR}.

set(QEL_RESOURCES_PY ${CMAKE_SOURCE_DIR}/tools/resources.py)
set(QEL_SKIN_IMAGES_PY ${CMAKE_SOURCE_DIR}/tools/skin_images.py)
set(QEL_INSTALLER_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/installer.manifest)
set(QEL_INSTALLER_ICON ${CMAKE_BINARY_DIR}/generated/installer.ico)
set(QEL_INSTALLER_STRINGS ${CMAKE_SOURCE_DIR}/cmake/installer_strings.rc)

add_custom_command(OUTPUT ${QEL_INSTALLER_ICON}
  COMMAND ${QEL_PYTHON} ${QEL_RESOURCES_PY} icon ${QEL_INSTALLER_ICON}
  DEPENDS ${QEL_RESOURCES_PY}
  COMMENT "installer icon")
add_custom_target(qel_installer_icon DEPENDS ${QEL_INSTALLER_ICON})

# The text value of a global assigned as name = "value" in a settings script, else empty.
function(qel_read_setting settings name out)
  file(READ "${settings}" text)
  if(text MATCHES "${name}[ \t]*=[ \t]*\"([^\"\n]*)\"")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings}")
endfunction()

# global_version as "a,b,c,d" for the version resource; "0,0,0,0" when it is not four numbers.
function(qel_read_version settings out)
  qel_read_setting("${settings}" global_version text)
  if(text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(${out} "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}" PARENT_SCOPE)
  else()
    set(${out} "0,0,0,0" PARENT_SCOPE)
  endif()
endfunction()

# The VERSIONINFO resource (Simplified Chinese strings) of a program of the product: version,
# company and product name from the settings script, "<product> <role>" as its description.
function(qel_version_info settings role out)
  qel_read_version(${settings} version)
  string(REPLACE "," "." version_text "${version}")
  qel_read_setting(${settings} global_company_name company)
  qel_read_setting(${settings} global_product_name product)
  set(${out} "1 VERSIONINFO
FILEVERSION ${version}
PRODUCTVERSION ${version}
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"080404b0\"
    BEGIN
      VALUE \"CompanyName\", \"${company}\"
      VALUE \"FileDescription\", \"${product} ${role}\"
      VALUE \"FileVersion\", \"${version_text}\"
      VALUE \"ProductName\", \"${product}\"
      VALUE \"ProductVersion\", \"${version_text}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x804, 1200
  END
END
" PARENT_SCOPE)
endfunction()

# qel_settings_variant(<output.lua> BASE <settings.lua> SET <assignment>...)
#
# Writes, at configure time, a copy of a settings script with assignments appended. A later
# assignment of a global overrides the earlier one, so a variant differs from its base only in
# the settings it names, and follows every other change of the base.
function(qel_settings_variant output)
  cmake_parse_arguments(A "" "BASE" "SET" ${ARGN})
  if(NOT A_BASE OR NOT A_SET)
    message(FATAL_ERROR "qel_settings_variant(${output}): BASE and SET are required")
  endif()
  file(READ "${A_BASE}" text)
  string(APPEND text "\n-- settings of this variant\n")
  foreach(assignment IN LISTS A_SET)
    string(APPEND text "${assignment}\n")
  endforeach()
  set(written "")
  if(EXISTS "${output}")
    file(READ "${output}" written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE "${output}" "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${A_BASE}")
endfunction()

# qel_skin_package(<skin folder> <zip variable> <target variable>)
#
# The skin package of a skin folder, made once however many installers carry it: skin_images.py
# renders the bitmaps at every scale into a package folder in the build tree, resources.py packs
# that folder into the zip.
function(qel_skin_package skin zip_var target_var)
  string(MD5 key "${skin}")
  string(SUBSTRING "${key}" 0 8 key)
  set(dir ${CMAKE_BINARY_DIR}/skin-${key})
  set(target qel_skin_${key})
  if(NOT TARGET ${target})
    file(GLOB_RECURSE skin_files CONFIGURE_DEPENDS "${skin}/*")
    add_custom_command(OUTPUT ${dir}/skin.zip
      COMMAND ${QEL_PYTHON} ${QEL_SKIN_IMAGES_PY} ${skin} ${dir}/package
      COMMAND ${QEL_PYTHON} ${QEL_RESOURCES_PY} skin ${dir}/package ${dir}/skin.zip
      DEPENDS ${skin_files} ${QEL_SKIN_IMAGES_PY} ${QEL_RESOURCES_PY}
      COMMENT "skin package ${skin}")
    add_custom_target(${target} DEPENDS ${dir}/skin.zip)
  endif()
  set(${zip_var} ${dir}/skin.zip PARENT_SCOPE)
  set(${target_var} ${target} PARENT_SCOPE)
endfunction()

# luac keeps the path it is given as the chunk name (script errors name it), so it is given the
# path relative to the repository, or to the build folder for a generated script: no build
# depends on where the repository or the build folder lies.
function(qel_compile_script source output)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE generated)
  if(generated)
    set(base ${CMAKE_BINARY_DIR})
  else()
    set(base ${CMAKE_SOURCE_DIR})
  endif()
  cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${base} OUTPUT_VARIABLE relative)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QEL_LUAC} -o ${output} ${relative}
    WORKING_DIRECTORY ${base}
    DEPENDS ${source}
    COMMENT "luac ${relative}")
endfunction()

function(qel_copy_script source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    DEPENDS ${source})
endfunction()

function(qel_add_installer name)
  cmake_parse_arguments(A "" "SETTINGS;INSTALL;UNINSTALL;PAYLOAD;SKIN;WELCOME_QUERY_URL" "PAYLOAD_SWITCHES;PAYLOAD_DEPENDS;AS_SOURCE" ${ARGN})
  foreach(required SETTINGS INSTALL UNINSTALL PAYLOAD SKIN)
    if(NOT A_${required})
      message(FATAL_ERROR "qel_add_installer(${name}): ${required} is required")
    endif()
    get_filename_component(A_${required} "${A_${required}}" ABSOLUTE)
  endforeach()

  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.resources)
  file(MAKE_DIRECTORY ${gen})
  foreach(script SETTINGS:GLOBAL_VAR INSTALL:INSTSCRIPT UNINSTALL:UNINSTSCRIPT)
    string(REPLACE ":" ";" script "${script}")
    list(GET script 0 role)
    list(GET script 1 resource)
    if(resource IN_LIST A_AS_SOURCE)
      qel_copy_script(${A_${role}} ${gen}/${resource}.LUAC)
    else()
      qel_compile_script(${A_${role}} ${gen}/${resource}.LUAC)
    endif()
  endforeach()

  file(GLOB_RECURSE payload_files CONFIGURE_DEPENDS "${A_PAYLOAD}/*")
  add_custom_command(OUTPUT ${gen}/APP.7Z
    COMMAND ${QEL_PYTHON} ${QEL_RESOURCES_PY} payload ${A_PAYLOAD} ${gen}/APP.7Z ${A_PAYLOAD_SWITCHES}
    DEPENDS ${payload_files} ${A_PAYLOAD_DEPENDS} ${QEL_RESOURCES_PY}
    COMMENT "payload ${A_PAYLOAD}")

  qel_skin_package(${A_SKIN} skin_zip skin_target)

  qel_version_info(${A_SETTINGS} Setup version_info)
  set(resources ${gen}/GLOBAL_VAR.LUAC ${gen}/INSTSCRIPT.LUAC ${gen}/UNINSTSCRIPT.LUAC
                ${gen}/APP.7Z ${skin_zip} ${QEL_INSTALLER_ICON} ${QEL_INSTALLER_MANIFEST} ${QEL_INSTALLER_STRINGS})
  set(rc ${gen}/installer.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "#include <windows.h>
128 ICON \"${QEL_INSTALLER_ICON}\"
1 24 \"${QEL_INSTALLER_MANIFEST}\"
#include \"${QEL_INSTALLER_STRINGS}\"
GLOBAL_VAR.LUAC LUA \"${gen}/GLOBAL_VAR.LUAC\"
INSTSCRIPT.LUAC LUA \"${gen}/INSTSCRIPT.LUAC\"
UNINSTSCRIPT.LUAC LUA \"${gen}/UNINSTSCRIPT.LUAC\"
APP.7Z _7Z \"${gen}/APP.7Z\"
LANGUAGE 4, 2
249 ZIP \"${skin_zip}\"
LANGUAGE 0, 0
${version_info}")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${resources}")
  set(sources ${CMAKE_SOURCE_DIR}/qelsetup/qelinstaller/main.cpp ${rc})
  if(A_WELCOME_QUERY_URL)
    # Linked before the core library, this definition is the one the installer uses.
    file(GENERATE OUTPUT ${gen}/welcome_query_address.cpp CONTENT
         "namespace qel {\nextern const char kWelcomeQueryAddress[];\nconst char kWelcomeQueryAddress[] = \"${A_WELCOME_QUERY_URL}\";\n}\n")
    list(APPEND sources ${gen}/welcome_query_address.cpp)
  endif()
  add_executable(${name} WIN32 ${sources})
  target_link_libraries(${name} PRIVATE qel_installer_core)
  add_dependencies(${name} qel_installer_icon ${skin_target})
  qel_bin_target(${name} WIDE_ENTRY)
  # Sections aligned to pages in the file too: Wine then maps the image instead of reading all of
  # it into memory, so the payload and the skin cost memory only as far as they are read.
  target_link_options(${name} PRIVATE -Wl,--file-alignment,4096)
  qel_sign_target(${name})
endfunction()
