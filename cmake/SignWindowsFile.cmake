# Signs one Windows executable in place: Authenticode, SHA-256, by osslsigncode, with the
# certificate that cmake/WindowsSigning.cmake wrote into the build's signing settings. Run after a
# program is linked, and by NSIS on the uninstaller and the installer it writes:
#   cmake -DVELORA_SIGN_SETTINGS=<build>/packaging/signing.cmake -DVELORA_SIGN_DESCRIPTION=<name>
#         -DVELORA_SIGN_FILE=<file.exe> -P SignWindowsFile.cmake
# The file is replaced only by a whole signed copy: a failed signing leaves it as it was, and fails.
cmake_minimum_required(VERSION 3.25)
foreach(name IN ITEMS VELORA_SIGN_SETTINGS VELORA_SIGN_DESCRIPTION VELORA_SIGN_FILE)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "SignWindowsFile.cmake: ${name} is not given")
  endif()
endforeach()
include("${VELORA_SIGN_SETTINGS}")
if(NOT EXISTS "${VELORA_SIGN_FILE}" OR IS_DIRECTORY "${VELORA_SIGN_FILE}")
  message(FATAL_ERROR "Windows signing: no file to sign at ${VELORA_SIGN_FILE}")
endif()

set(args sign -h sha256 -n "${VELORA_SIGN_DESCRIPTION}")
if(VELORA_SIGN_PKCS12)
  list(APPEND args -pkcs12 "${VELORA_SIGN_PKCS12}")
else()
  list(APPEND args -certs "${VELORA_SIGN_CERT}" -key "${VELORA_SIGN_KEY}")
endif()
if(VELORA_SIGN_PASSWORD_FILE)
  list(APPEND args -readpass "${VELORA_SIGN_PASSWORD_FILE}")
endif()
if(VELORA_SIGN_TIMESTAMP_URL)
  list(APPEND args -ts "${VELORA_SIGN_TIMESTAMP_URL}")
endif()
set(signed "${VELORA_SIGN_FILE}.signed")
file(REMOVE "${signed}")
list(APPEND args -in "${VELORA_SIGN_FILE}" -out "${signed}")
execute_process(COMMAND "${VELORA_OSSLSIGNCODE}" ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${signed}")
  file(REMOVE "${signed}")
  string(STRIP "${output}" output)
  message(FATAL_ERROR "Windows signing of ${VELORA_SIGN_FILE} failed (osslsigncode, status ${status}):\n${output}")
endif()
file(RENAME "${signed}" "${VELORA_SIGN_FILE}")
get_filename_component(shown "${VELORA_SIGN_FILE}" NAME)
message(STATUS "signed ${shown} (${VELORA_SIGN_DESCRIPTION})")
