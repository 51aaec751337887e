# Installing and packaging the program: on Linux a Debian package with a desktop
# entry, the icon in the hicolor theme, a man page, the changelog and copyright;
# on Windows a portable zip with a readme and the licence.
include(GNUInstallDirs)
# What is installed without a component of its own is the program's package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME shellwatch)

set(CPACK_PACKAGE_NAME shellwatch)
set(CPACK_PACKAGE_VENDOR shellwatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Records every change to your files, drives and file associations in one window")
set(CPACK_STRIP_FILES ON)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(SHELLWATCH_MAINTAINER "Shellwatch Developers <shellwatch-dev@example.org>"
    CACHE STRING "The package's maintainer: a name and a mail address")

if(WIN32)
  install(TARGETS shellwatch RUNTIME DESTINATION .)
  install(FILES ${packaging}/windows/README.txt DESTINATION .)
  # The licence beside the readme, in Windows' line endings as the readme is.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME shellwatch-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS shellwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The reader of a drive served from elsewhere, where the program looks for it.
  install(TARGETS shell-drive RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/shellwatch)
  # A stripped copy loses the compilers' notes too, as Debian's dh_strip does.
  foreach(installed ${CMAKE_INSTALL_BINDIR}/shellwatch ${CMAKE_INSTALL_LIBEXECDIR}/shellwatch/shell-drive)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
  install(FILES ${packaging}/linux/shellwatch.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48)
    install(FILES ${packaging}/linux/shellwatch-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME shellwatch.png)
  endforeach()
  install(FILES ${packaging}/linux/shellwatch.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # Debian's documents: the man page and the changelog gzipped at maximum and
  # without a name or time stamp in the header, so the package is the same
  # from one build to the next; a native package's changelog is changelog.gz.
  find_program(SHELLWATCH_GZIP gzip REQUIRED)
  set(docs ${PROJECT_BINARY_DIR}/packaging)
  set(zipped)
  foreach(doc shellwatch.1 changelog)
    add_custom_command(OUTPUT ${docs}/${doc}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
                       COMMAND ${SHELLWATCH_GZIP} -9n -c ${packaging}/linux/${doc} > ${docs}/${doc}.gz
                       DEPENDS ${packaging}/linux/${doc} VERBATIM)
    list(APPEND zipped ${docs}/${doc}.gz)
  endforeach()
  add_custom_target(shellwatch_package_docs ALL DEPENDS ${zipped})
  install(FILES ${docs}/shellwatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${packaging}/linux/shellwatch.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME shellwatch)

  # The copyright file in Debian's machine-readable format, its licence text
  # the project's LICENSE, indented as a field's continuation lines.
  set(SHELLWATCH_LICENSE_NAME shellwatch)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  while(text MATCHES "\n \n")
    string(REPLACE "\n \n" "\n .\n" text "${text}")
  endwhile()
  set(SHELLWATCH_LICENSE_TEXT "${text}")
  configure_file(${packaging}/linux/copyright.in ${docs}/copyright @ONLY)
  install(FILES ${docs}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(TARGET shellwatch-origins)
    include(cmake/ShellwatchOriginsPackage.cmake)
  endif()

  # One package a component from the same build: the program, and the
  # privileged service that names the program behind each change.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL shellwatch)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SHELLWATCH_MAINTAINER}")
  set(CPACK_DEBIAN_SHELLWATCH_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_SHELLWATCH_PACKAGE_NAME shellwatch)
  set(CPACK_DEBIAN_SHELLWATCH_PACKAGE_SECTION utils)
  # Each package's synopsis is its description's first line: the summary is
  # left to cpack's default, which it does not put above them.
  set(shellwatch_summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  string(CONCAT CPACK_DEBIAN_SHELLWATCH_DESCRIPTION
         "${shellwatch_summary}\n"
         "Every item created, deleted or renamed below the home folder, mounts coming\n"
         "and going and file association changes become entries in a read-only log\n"
         "view; the menu appends the log to a daily log file.")
  # The Qt platform plugin for X is in libqt6gui6; the window's text is Chinese.
  set(CPACK_DEBIAN_SHELLWATCH_PACKAGE_DEPENDS
      "libqt6widgets6, libqt6gui6, libqt6core6, libxcb1, fonts-noto-cjk")
  # Qt's platform plugin for Wayland sessions (without it Qt uses X through
  # Xwayland); GVfs, whose volume monitor tells of the shares a file manager mounts.
  set(CPACK_DEBIAN_SHELLWATCH_PACKAGE_RECOMMENDS "qt6-wayland, gvfs")
  # What carries the journal's records, forwarding on, from each desktop to one
  # place; the service that names the program behind each change.
  set(CPACK_DEBIAN_SHELLWATCH_PACKAGE_SUGGESTS "systemd-journal-remote, shellwatch-origins")
  if(TARGET shellwatch-origins)
    list(APPEND CPACK_COMPONENTS_ALL origins)
  endif()
  find_program(SHELLWATCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(SHELLWATCH_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
