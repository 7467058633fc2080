# The per-user Windows installer, VeloraUpdater-Setup-<version>.exe, made by NSIS (makensis) from
# packaging/windows/VeloraUpdater.nsi.in: `cmake --build <build> --target installer`.
# Included from cmake/Packaging.cmake on Windows, after the defaults file is written.
find_program(VELORA_MAKENSIS makensis)
set(VELORA_INSTALLER_FILE "${PROJECT_BINARY_DIR}/VeloraUpdater-Setup-${PROJECT_VERSION}.exe")
set(VELORA_RESOURCE_DIR "${PROJECT_SOURCE_DIR}/app/resources")
set(VELORA_UPDATER_EXE "$<TARGET_FILE:VeloraUpdater>")
set(VELORA_FLEET_EXE "$<TARGET_FILE:velora-fleet>")
set(VELORA_SCRIPT_EXE "$<TARGET_FILE:velora-script>")
# What "Apps & Features" shows as publisher and, when a distributor gives one, as its web page.
set(VELORA_PUBLISHER "Velora" CACHE STRING "Publisher shown in the Windows uninstall entry")
set(VELORA_HOMEPAGE "" CACHE STRING "Web page shown in the Windows uninstall entry (URLInfoAbout, HelpLink); none when empty")
if(VELORA_PUBLISHER MATCHES "[\"$\r\n]" OR VELORA_HOMEPAGE MATCHES "[\"$\r\n ]")
  message(FATAL_ERROR "VELORA_PUBLISHER and VELORA_HOMEPAGE must not hold quotes, $, line breaks (or, in the page, blanks)")
endif()
# The distributor's defaults go in when the build has them.
set(velora_nsis_defines "")
if(EXISTS "${velora_defaults_file}")
  set(velora_nsis_defines "-DDEFAULTS_FILE=${velora_defaults_file}")
endif()
# With a certificate, NSIS signs the uninstaller it writes into the installer, then the installer
# (cmake/WindowsSigning.cmake); a failed signing fails the installer's build.
if(VELORA_SIGNING)
  # A shell runs it; %1 is the file NSIS just wrote, ${APP} the name the script defines.
  set(velora_sign_command "\"${CMAKE_COMMAND}\" \"-DVELORA_SIGN_SETTINGS=${VELORA_SIGN_SETTINGS}\" -DVELORA_SIGN_SETTINGS_HASH=${VELORA_SIGN_SETTINGS_HASH} \"-DVELORA_SIGN_FILE=%1\"")
  set(velora_sign_script "-P \"${VELORA_SIGN_SCRIPT}\"")
  set(VELORA_NSIS_SIGNING
    "!uninstfinalize '${velora_sign_command} \"-DVELORA_SIGN_DESCRIPTION=\${APP} Uninstall\" ${velora_sign_script}' = 0\n!finalize '${velora_sign_command} \"-DVELORA_SIGN_DESCRIPTION=\${APP} Setup\" ${velora_sign_script}' = 0")
  set(velora_signing_depends "${VELORA_SIGN_SETTINGS}" "${VELORA_SIGN_SCRIPT}")
else()
  set(VELORA_NSIS_SIGNING "; Unsigned: no certificate was given to the build.")
  set(velora_signing_depends "")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/VeloraUpdater.nsi.in"
  "${PROJECT_BINARY_DIR}/packaging/VeloraUpdater.nsi.configured" @ONLY)
# The executables' paths are generator expressions: resolved per configuration by file(GENERATE).
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/packaging/VeloraUpdater.nsi"
  INPUT "${PROJECT_BINARY_DIR}/packaging/VeloraUpdater.nsi.configured")
if(VELORA_MAKENSIS)
  add_custom_command(OUTPUT "${VELORA_INSTALLER_FILE}"
    COMMAND "${VELORA_MAKENSIS}" -V2 ${velora_nsis_defines} "${PROJECT_BINARY_DIR}/packaging/VeloraUpdater.nsi"
    DEPENDS VeloraUpdater velora-fleet velora-script "${PROJECT_BINARY_DIR}/packaging/VeloraUpdater.nsi"
            ${velora_signing_depends}
    COMMENT "NSIS: ${VELORA_INSTALLER_FILE}")
  add_custom_target(installer DEPENDS "${VELORA_INSTALLER_FILE}")
else()
  add_custom_target(installer COMMAND "${CMAKE_COMMAND}" -E echo "makensis is missing: apt-get install nsis" COMMAND false)
endif()
