# Authenticode signatures (SHA-256, by osslsigncode) for what the Windows build ships: the three
# programs as each is linked, and, in cmake/WindowsInstaller.cmake, the uninstaller and the
# installer as NSIS writes them. The distributor's certificate is named by these variables (given
# to cmake, or by scripts/windows from the environment of the same names); without one the build
# is unsigned and says so. docs/windows.md tells how to sign and how to check a signature.
#
# The password is read by osslsigncode from its file: it never appears on a command line, in the
# cache or in the build's output.
set(VELORA_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate and key as a PKCS#12 file (.p12/.pfx); needs VELORA_SIGN_PASSWORD_FILE")
set(VELORA_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate chain, PEM or DER (with VELORA_SIGN_KEY, instead of VELORA_SIGN_PKCS12)")
set(VELORA_SIGN_KEY "" CACHE FILEPATH "Private key of VELORA_SIGN_CERT, PEM or DER; when encrypted, its password in VELORA_SIGN_PASSWORD_FILE")
set(VELORA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the password of VELORA_SIGN_PKCS12 or VELORA_SIGN_KEY")
set(VELORA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server (http:// or https://); none when empty")

set(VELORA_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SignWindowsFile.cmake")
set(VELORA_SIGN_SETTINGS "${PROJECT_BINARY_DIR}/packaging/signing.cmake")

function(velora_signing_refuse text)
  message(FATAL_ERROR "Windows signing: ${text} (docs/windows.md, \"Signing\")")
endfunction()

# A file the signing reads: an absolute path (a relative one would be read from wherever the build
# runs) to a regular file with something in it.
function(velora_signing_file variable)
  set(path "${${variable}}")
  if(NOT IS_ABSOLUTE "${path}")
    velora_signing_refuse("${variable} must be an absolute path, not \"${path}\"")
  endif()
  if(IS_DIRECTORY "${path}" OR NOT EXISTS "${path}")
    velora_signing_refuse("${variable} names no file: ${path}")
  endif()
  # A pipe or a device reads as empty here; osslsigncode would wait on it, or read nothing.
  file(SIZE "${path}" size)
  if(size EQUAL 0)
    velora_signing_refuse("${variable} names an empty file, or no regular file: ${path}")
  endif()
endfunction()

set(VELORA_SIGNING OFF)
if(VELORA_SIGN_PKCS12 AND (VELORA_SIGN_CERT OR VELORA_SIGN_KEY))
  velora_signing_refuse("give either VELORA_SIGN_PKCS12 or VELORA_SIGN_CERT and VELORA_SIGN_KEY, not both")
elseif(VELORA_SIGN_PKCS12)
  if(NOT VELORA_SIGN_PASSWORD_FILE)
    velora_signing_refuse("VELORA_SIGN_PKCS12 needs VELORA_SIGN_PASSWORD_FILE, the file holding its password")
  endif()
  velora_signing_file(VELORA_SIGN_PKCS12)
  set(VELORA_SIGNING ON)
elseif(VELORA_SIGN_CERT OR VELORA_SIGN_KEY)
  if(NOT VELORA_SIGN_CERT OR NOT VELORA_SIGN_KEY)
    velora_signing_refuse("VELORA_SIGN_CERT and VELORA_SIGN_KEY go together")
  endif()
  velora_signing_file(VELORA_SIGN_CERT)
  velora_signing_file(VELORA_SIGN_KEY)
  set(VELORA_SIGNING ON)
elseif(VELORA_SIGN_PASSWORD_FILE OR VELORA_SIGN_TIMESTAMP_URL)
  velora_signing_refuse("VELORA_SIGN_PASSWORD_FILE and VELORA_SIGN_TIMESTAMP_URL need a certificate (VELORA_SIGN_PKCS12, or VELORA_SIGN_CERT and VELORA_SIGN_KEY)")
endif()

if(VELORA_SIGNING)
  if(VELORA_SIGN_PASSWORD_FILE)
    velora_signing_file(VELORA_SIGN_PASSWORD_FILE)
  endif()
  # The server is asked by osslsigncode with the address as one argument; anything but a plain
  # http(s) address is refused, so nothing in it reaches a shell (NSIS runs its hooks through one).
  if(VELORA_SIGN_TIMESTAMP_URL AND NOT VELORA_SIGN_TIMESTAMP_URL MATCHES "^https?://[A-Za-z0-9._~:/?#@!&()*+,;=%[-]+$")
    velora_signing_refuse("VELORA_SIGN_TIMESTAMP_URL must be an http:// or https:// address without blanks or quotes: \"${VELORA_SIGN_TIMESTAMP_URL}\"")
  endif()
  find_program(VELORA_OSSLSIGNCODE osslsigncode)
  if(NOT VELORA_OSSLSIGNCODE)
    velora_signing_refuse("osslsigncode is missing: apt-get install osslsigncode")
  endif()
  # The installer's hooks run as a shell command with these paths in double quotes.
  foreach(path IN ITEMS "${CMAKE_COMMAND}" "${VELORA_SIGN_SCRIPT}" "${VELORA_SIGN_SETTINGS}")
    if(path MATCHES "[\"'`$%\\\\]")
      velora_signing_refuse("the path ${path} holds a quote, $, %, ` or backslash, which the installer's signing command cannot carry")
    endif()
  endforeach()
  message(STATUS "Windows signing: the programs, the uninstaller and the installer are signed (Authenticode, SHA-256)")
else()
  message(STATUS "Windows signing: none; the programs and the installer are unsigned (VELORA_SIGN_PKCS12 or VELORA_SIGN_CERT/VELORA_SIGN_KEY sign them)")
endif()

# The settings the signing command reads. The programs' link steps carry the settings' hash, so
# that other settings sign them anew.
if(VELORA_SIGNING)
  set(content "# Written by cmake/WindowsSigning.cmake: what cmake/SignWindowsFile.cmake signs with.\n")
  foreach(name IN ITEMS VELORA_OSSLSIGNCODE VELORA_SIGN_PKCS12 VELORA_SIGN_CERT VELORA_SIGN_KEY
                        VELORA_SIGN_PASSWORD_FILE VELORA_SIGN_TIMESTAMP_URL)
    if("${${name}}" MATCHES "]=|\n")
      velora_signing_refuse("${name} holds a line break or \"]=\"")
    endif()
    string(APPEND content "set(${name} [==[${${name}}]==])\n")
  endforeach()
  # A certificate replaced at the same path signs anew too.
  foreach(name IN ITEMS VELORA_SIGN_PKCS12 VELORA_SIGN_CERT VELORA_SIGN_KEY VELORA_SIGN_PASSWORD_FILE)
    if(${name})
      file(TIMESTAMP "${${name}}" changed "%Y-%m-%dT%H:%M:%S" UTC)
      string(APPEND content "# ${name} changed ${changed}\n")
    endif()
  endforeach()
  file(WRITE "${VELORA_SIGN_SETTINGS}.new" "${content}")
  # Rewritten only when it changed: the installer is made again when it does.
  configure_file("${VELORA_SIGN_SETTINGS}.new" "${VELORA_SIGN_SETTINGS}" COPYONLY)
  file(REMOVE "${VELORA_SIGN_SETTINGS}.new")
  string(MD5 VELORA_SIGN_SETTINGS_HASH "${content}")
else()
  file(REMOVE "${VELORA_SIGN_SETTINGS}")
endif()

# Signs the executable of target in place once it is linked; its description is what Windows shows
# as the program's name when it asks for consent.
function(velora_sign target description)
  if(NOT VELORA_SIGNING)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DVELORA_SIGN_SETTINGS=${VELORA_SIGN_SETTINGS}"
            "-DVELORA_SIGN_SETTINGS_HASH=${VELORA_SIGN_SETTINGS_HASH}"
            "-DVELORA_SIGN_DESCRIPTION=${description}" "-DVELORA_SIGN_FILE=$<TARGET_FILE:${target}>"
            -P "${VELORA_SIGN_SCRIPT}"
    VERBATIM)
endfunction()
