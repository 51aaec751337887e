# The shellwatch-origins package: the service in libexec, its systemd units,
# its man page, changelog and copyright, and the scripts that enable its socket.
set(origins_packaging ${PROJECT_SOURCE_DIR}/packaging/linux/origins)
set(origins_libexec ${CMAKE_INSTALL_LIBEXECDIR}/shellwatch)

install(TARGETS shellwatch-origins RUNTIME DESTINATION ${origins_libexec} COMPONENT origins)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${origins_libexec}/shellwatch-origins\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT origins)
# /usr/lib/systemd/system whatever the library folder's multiarch name.
install(FILES ${origins_packaging}/shellwatch-origins.socket
              ${origins_packaging}/shellwatch-origins.service
        DESTINATION lib/systemd/system COMPONENT origins)

set(origins_docs ${PROJECT_BINARY_DIR}/packaging/origins)
add_custom_command(OUTPUT ${origins_docs}/shellwatch-origins.8.gz ${origins_docs}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${origins_docs}
                   COMMAND ${SHELLWATCH_GZIP} -9n -c ${origins_packaging}/shellwatch-origins.8
                           > ${origins_docs}/shellwatch-origins.8.gz
                   COMMAND ${SHELLWATCH_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/linux/changelog
                           > ${origins_docs}/changelog.gz
                   DEPENDS ${origins_packaging}/shellwatch-origins.8
                           ${PROJECT_SOURCE_DIR}/packaging/linux/changelog
                   VERBATIM)
add_custom_target(shellwatch_origins_package_docs ALL
                  DEPENDS ${origins_docs}/shellwatch-origins.8.gz ${origins_docs}/changelog.gz)
install(FILES ${origins_docs}/shellwatch-origins.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT origins)
install(FILES ${origins_docs}/changelog.gz ${docs}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/shellwatch-origins COMPONENT origins)

set(CPACK_DEBIAN_ORIGINS_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ORIGINS_PACKAGE_NAME shellwatch-origins)
set(CPACK_DEBIAN_ORIGINS_PACKAGE_SECTION admin)
string(CONCAT CPACK_DEBIAN_ORIGINS_DESCRIPTION
       "Names the program behind each change shellwatch records\n"
       "A small service, started by systemd on its socket's first client, that\\n"
       "tells each user's shellwatch which process made each change in the folders\\n"
       "it watches, showing a user only what that user could see in /proc.")
# deb-systemd-helper and deb-systemd-invoke, for the socket's scripts.
set(CPACK_DEBIAN_ORIGINS_PACKAGE_DEPENDS "init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_ORIGINS_PACKAGE_CONTROL_EXTRA
    ${origins_packaging}/postinst ${origins_packaging}/prerm ${origins_packaging}/postrm)
set(CPACK_DEBIAN_ORIGINS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
