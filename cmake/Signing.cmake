# Authenticode signing of the installer and of every program and library of the payload, with
# osslsigncode, at build time.
#
#   qel_sign_target(<target>)           signs the target's file after each link
#   qel_sign_commands(<var> <file>)     sets <var> to the COMMAND lines that sign <file> in place,
#                                       for custom commands that make a binary themselves
#
# Without settings the build signs with its own test certificate (tools/test-certificate.py:
# fixed key, fixed dates). A release sets QEL_SIGN_CERT and QEL_SIGN_KEY (PEM or DER; the
# certificate file may hold the whole chain), QEL_SIGN_KEY_PASSWORD_FILE for an encrypted key,
# QEL_SIGN_TIMESTAMP_URL for an RFC 3161 time stamp, and QEL_SIGN_CA_FILE for the check that
# verifies the signatures.
#
# The signing time the signature carries is the commit time of the sources (SOURCE_DATE_EPOCH
# when set), never the clock, so signing the same bytes twice gives the same signature. A time
# stamp from a time-stamping service differs at every signing: a build with
# QEL_SIGN_TIMESTAMP_URL is signed but not reproducible.
find_program(QEL_OSSLSIGNCODE osslsigncode REQUIRED)

set(QEL_SIGN_CERT "" CACHE FILEPATH "code-signing certificate (chain) for releases; empty: the build's test certificate")
set(QEL_SIGN_KEY "" CACHE FILEPATH "private key of QEL_SIGN_CERT")
set(QEL_SIGN_KEY_PASSWORD_FILE "" CACHE FILEPATH "file holding the password of QEL_SIGN_KEY, if it has one")
set(QEL_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping service (makes the signed bytes differ at every build)")
set(QEL_SIGN_CA_FILE "" CACHE FILEPATH "CA certificates the signature check trusts; empty: the test certificate, or the system's for a real one")

# Targets and files a signing step depends on (the test certificate when it signs with that).
set(QEL_SIGN_DEPENDS "")
if(QEL_SIGN_CERT)
  if(NOT QEL_SIGN_KEY)
    message(FATAL_ERROR "QEL_SIGN_CERT is set: QEL_SIGN_KEY must name its private key")
  endif()
  set(sign_cert ${QEL_SIGN_CERT})
  set(sign_key ${QEL_SIGN_KEY})
  set(QEL_SIGN_VERIFY_CA ${QEL_SIGN_CA_FILE})
else()
  set(signing_dir ${CMAKE_BINARY_DIR}/signing)
  set(sign_cert ${signing_dir}/test-signing.crt)
  set(sign_key ${signing_dir}/test-signing.key)
  file(MAKE_DIRECTORY ${signing_dir})
  add_custom_command(OUTPUT ${sign_cert} ${sign_key}
    COMMAND ${QEL_PYTHON} ${CMAKE_SOURCE_DIR}/tools/test-certificate.py ${signing_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/test-certificate.py
    COMMENT "code-signing test certificate")
  add_custom_target(qel_signing_certificate DEPENDS ${sign_cert} ${sign_key})
  set(QEL_SIGN_DEPENDS qel_signing_certificate ${sign_cert} ${sign_key})
  if(QEL_SIGN_CA_FILE)
    set(QEL_SIGN_VERIFY_CA ${QEL_SIGN_CA_FILE})
  else()
    set(QEL_SIGN_VERIFY_CA ${sign_cert})
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QEL_SIGNING_TIME $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE QEL_SIGNING_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR NOT QEL_SIGNING_TIME MATCHES "^[0-9]+$")
    set(QEL_SIGNING_TIME 1767225600)  # 2026-01-01 00:00:00 UTC, for sources outside a repository
  endif()
endif()

set(QEL_SIGN_COMMAND ${QEL_OSSLSIGNCODE} sign -certs ${sign_cert} -key ${sign_key} -h sha256
    -n Navolo -time ${QEL_SIGNING_TIME})
if(QEL_SIGN_KEY_PASSWORD_FILE)
  list(APPEND QEL_SIGN_COMMAND -readpass ${QEL_SIGN_KEY_PASSWORD_FILE})
endif()
if(QEL_SIGN_TIMESTAMP_URL)
  list(APPEND QEL_SIGN_COMMAND -ts ${QEL_SIGN_TIMESTAMP_URL})
endif()

function(qel_sign_commands var file)
  set(${var}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${file}.signed
      COMMAND ${QEL_SIGN_COMMAND} -in ${file} -out ${file}.signed
      COMMAND ${CMAKE_COMMAND} -E rename ${file}.signed ${file}
      PARENT_SCOPE)
endfunction()

function(qel_sign_target target)
  qel_sign_commands(commands $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  if(TARGET qel_signing_certificate)
    add_dependencies(${target} qel_signing_certificate)
  endif()
endfunction()
