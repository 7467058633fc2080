# Installation by GNUInstallDirs and the Debian package velora-updater by CPack:
#   cmake --install <build> --prefix /usr      (or: cd <build> && cpack -G DEB)
# Included from the top-level CMakeLists.txt after the targets exist.
include(GNUInstallDirs)

install(TARGETS VeloraUpdater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/velora.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/VeloraUpdater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velora-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepares the update of a Velora home-automation device")
set(CPACK_PACKAGE_DESCRIPTION "VeloraUpdater prepares the update of a Velora device from a PC on the same \
network: it checks the device firmware and clock, transfers the update script's commands to the \
device and opens the device's update page in the web browser.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velora <support@velora.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The runtime libraries (Qt 6, libcurl, hiredis) come from what the executable links, when
# dpkg-shlibdeps (package dpkg-dev) is there to read them; otherwise from this list.
find_program(VELORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), libcurl4 (>= 7.88), libhiredis0.14")
endif()
# xdg-open opens the update page in the user's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
