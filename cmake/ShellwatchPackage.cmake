# Installing and packaging the program: on Linux a Debian package with a desktop
# entry, the icon in the hicolor theme and a man page; on Windows a portable zip.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME shellwatch)
set(CPACK_PACKAGE_VENDOR shellwatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Records every change to your files, drives and file associations in one window")
set(CPACK_STRIP_FILES ON)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  install(TARGETS shellwatch RUNTIME DESTINATION .)
  install(FILES ${packaging}/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME shellwatch-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS shellwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging}/linux/shellwatch.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48)
    install(FILES ${packaging}/linux/shellwatch-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME shellwatch.png)
  endforeach()
  install(FILES ${packaging}/linux/shellwatch.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${packaging}/linux/shellwatch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME shellwatch)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "shellwatch maintainers <shellwatch@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
      "Every item created, deleted or renamed below the home folder, mounts coming\n"
      "and going and file association changes become entries in a window; the\n"
      "menu saves them to a daily log file.")
  # The Qt platform plugin for X is in libqt6gui6; the window's text is Chinese.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6, libqt6gui6, libqt6core6, libxcb1, fonts-noto-cjk")
  # Qt's platform plugin for Wayland sessions; without it Qt uses X through Xwayland.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
  find_program(SHELLWATCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(SHELLWATCH_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
