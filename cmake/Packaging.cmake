# Installation and the Debian package velora-updater (CPack):
#   cmake --install <build> --prefix /usr      (or: cd <build> && cpack -G DEB)
# Included from the top-level CMakeLists.txt after the targets exist.
#
# Layout under the prefix, outside Windows:
#   lib/velora-updater/velora-updater       the executable, in a folder of its own, so that
#   lib/velora-updater/velora-updater.cfg   the distributor's defaults can lie beside it
#   lib/velora-updater/velora-updater.installed  the mark of an installed copy
#   lib/velora-updater/velora-fleet         the console program for many devices, beside the window
#                                           whose settings and activity log it uses
#   bin/velora-updater, bin/velora-fleet    relative links to the executables
#   bin/velora-script                       the distributor's tool for update scripts
# plus the .desktop file, AppStream metainfo, icons, manual pages, bash completion of the console
# tools (share/bash-completion/completions), changelog and copyright.
# On Windows the executables, the defaults and the mark go to bin/.
include(GNUInstallDirs)

set(VELORA_PACKAGE velora-updater)
# One id for the .desktop file, the metainfo, the icon and QGuiApplication::setDesktopFileName.
set(VELORA_APP_ID com.velora.VeloraUpdater)

get_target_property(velora_command VeloraUpdater OUTPUT_NAME)
if(NOT velora_command)
  set(velora_command VeloraUpdater)
endif()
if(WIN32)
  set(velora_exe_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(velora_exe_dir lib/${VELORA_PACKAGE})
endif()

install(TARGETS VeloraUpdater velora-fleet RUNTIME DESTINATION ${velora_exe_dir})
# The mark beside the executable, named like it, that makes the program keep the user's settings
# and log in the user's folders whoever runs it: root may write the package's folder, and must not
# write into the distributor's defaults there. The per-user Windows installer does not install it:
# that copy keeps its files beside the program, as a portable one does.
set(velora_mark_file "${PROJECT_BINARY_DIR}/packaging/${velora_command}.installed")
file(CONFIGURE OUTPUT "${velora_mark_file}"
  CONTENT "This file marks an installed copy of VeloraUpdater: its settings and activity log go to the\nuser's folders, never beside the program.\n")
install(FILES "${velora_mark_file}" DESTINATION ${velora_exe_dir})
# The tool reads nothing from beside itself, so it lies on the PATH as it is.
install(TARGETS velora-script RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The distributor's defaults, read by the program for every key the user's settings lack. They are
# written the way the program writes its settings: INI, CR LF, ASCII (a subset of every ANSI code
# page, so the file reads the same wherever it is installed).
set(VELORA_FIRMWARES "" CACHE STRING "Default supported firmware texts (settings key firmwares), e.g. 2.3.0;2.4.0")
set(VELORA_CLOUDSERVER "" CACHE STRING "Default URL of the update script (settings key cloudserver)")
set(VELORA_UPDATEURL "" CACHE STRING "Default path of the device's update page (settings key updateurl), e.g. :8080/update")
set(VELORA_SCRIPTKEY "" CACHE STRING "Default public key the update script must be signed with (settings key scriptkey), from velora-script keygen")
set(velora_defaults "")
foreach(key IN ITEMS firmwares cloudserver updateurl scriptkey)
  string(TOUPPER "VELORA_${key}" option)
  # Quoted throughout: a firmware list's ";" must reach the file, not split a CMake list.
  set(value "${${option}}")
  if(value STREQUAL "")
    continue()
  endif()
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "${option} holds a line break; a settings value must stay on one line.")
  endif()
  if(NOT value MATCHES "^[ -~]*$")
    message(FATAL_ERROR "${option} holds a character other than printable ASCII; the settings file is "
                        "read in the ANSI code page, so write the value in ASCII (e.g. a URL percent-encoded).")
  endif()
  # The program reads the key strictly (32 bytes: 43 characters and one "=", no bits left over) and
  # refuses every script when it cannot: better refused here than in every installed copy.
  string(LENGTH "${value}" length)
  if(key STREQUAL "scriptkey" AND NOT (length EQUAL 44 AND value MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
    message(FATAL_ERROR "${option} is not a public key of velora-script keygen: give the one line of NAME.pub "
                        "(44 characters of Base64).")
  endif()
  string(APPEND velora_defaults "${key}=${value}\r\n")
endforeach()
set(velora_defaults_file "${PROJECT_BINARY_DIR}/packaging/${velora_command}.cfg")
if(velora_defaults STREQUAL "")
  file(REMOVE "${velora_defaults_file}")
else()
  file(WRITE "${velora_defaults_file}" "[CFG]\r\n${velora_defaults}")
  install(FILES "${velora_defaults_file}" DESTINATION ${velora_exe_dir})
endif()

if(NOT WIN32)
  # The commands on the PATH link to the executables; each resolves its link to find the files
  # beside the real one (the defaults, the mark).
  foreach(command IN ITEMS ${velora_command} velora-fleet)
    file(RELATIVE_PATH velora_link_target "/prefix/${CMAKE_INSTALL_BINDIR}"
         "/prefix/${velora_exe_dir}/${command}${CMAKE_EXECUTABLE_SUFFIX}")
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\")
      message(STATUS \"Installing: \${link} -> ${velora_link_target}\")
      get_filename_component(dir \"\${link}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${dir}\")
      file(CREATE_LINK \"${velora_link_target}\" \"\${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    ")
  endforeach()

  set(resources "${PROJECT_SOURCE_DIR}/app/resources")
  install(FILES "${resources}/${VELORA_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${resources}/${VELORA_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # Every size drawn as icons/velora-<N>.png, else the 48 px picture the window uses.
  file(GLOB velora_icons CONFIGURE_DEPENDS "${resources}/icons/velora-*.png")
  if(NOT velora_icons)
    set(velora_icons "${resources}/velora.png")
  endif()
  foreach(icon IN LISTS velora_icons)
    if(icon MATCHES "/velora-([0-9]+)\\.png$")
      set(size ${CMAKE_MATCH_1})
    else()
      set(size 48)
    endif()
    install(FILES "${icon}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VELORA_APP_ID}.png)
  endforeach()

  # Debian wants the manual page and the changelog compressed, and reproducibly so (gzip -n).
  find_program(VELORA_GZIP gzip REQUIRED)
  set(packaging "${PROJECT_SOURCE_DIR}/packaging")
  set(generated "${PROJECT_BINARY_DIR}/packaging")
  configure_file("${packaging}/velora-updater.1.in" "${generated}/${velora_command}.1" @ONLY)
  configure_file("${packaging}/velora-fleet.1.in" "${generated}/velora-fleet.1" @ONLY)
  foreach(file IN ITEMS "${generated}/${velora_command}.1" "${generated}/velora-fleet.1" "${packaging}/changelog")
    get_filename_component(name "${file}" NAME)
    execute_process(COMMAND "${VELORA_GZIP}" -n -9 -c INPUT_FILE "${file}" OUTPUT_FILE "${generated}/${name}.gz"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip of ${file} failed")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  # velora-script's page takes its commands from the tool's help, so it is written at build time.
  add_custom_command(
    OUTPUT "${generated}/velora-script.1" "${generated}/velora-script.1.gz"
    COMMAND velora-script-manpage "${packaging}/velora-script.1.in" "${generated}/velora-script.1" ${PROJECT_VERSION}
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${generated}/velora-script.1 -DOUTPUT=${generated}/velora-script.1.gz
            -DGZIP=${VELORA_GZIP} -P "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake"
    DEPENDS velora-script-manpage "${packaging}/velora-script.1.in" "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake"
    COMMENT "Writing the manual page of velora-script"
    VERBATIM)
  add_custom_target(velora-script-manual ALL DEPENDS "${generated}/velora-script.1.gz")
  install(FILES "${generated}/${velora_command}.1.gz" "${generated}/velora-script.1.gz" "${generated}/velora-fleet.1.gz"
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Bash completion of the console tools, where bash-completion loads it on demand by the command's
  # name (its completionsdir); the build does not need bash-completion installed.
  install(FILES "${packaging}/bash-completion/velora-fleet" "${packaging}/bash-completion/velora-script"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  set(velora_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORA_PACKAGE})
  install(FILES "${generated}/changelog.gz" "${packaging}/copyright" DESTINATION ${velora_docdir})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELORA_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepares the update of a Velora home-automation device")
set(CPACK_PACKAGE_DESCRIPTION "VeloraUpdater prepares the update of a Velora device from a PC on the same\n\
network: it checks the device firmware and clock, transfers the update\n\
script's commands to the device and opens the device's update page in the\n\
web browser. velora-fleet does the same for many devices at once from a\n\
terminal. velora-script, for distributors, writes, checks and signs the\n\
update scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A distributor sets its own: cmake -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>".
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velora <support@velora.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The runtime libraries (Qt 6, libcurl, hiredis) come from what the executable links, when
# dpkg-shlibdeps (package dpkg-dev) is there to read them; otherwise from this list.
# libcurl is loaded when the first download needs it, so no link names it: the package does.
find_program(VELORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), libcurl4 (>= 7.88), libhiredis0.14")
endif()
# xdg-open opens the update page in the user's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)

# The per-user installer of the Windows build (NSIS).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
endif()
