# Debian's hardening for the optimised Linux builds (Release, RelWithDebInfo):
# fortified libc calls, a strong stack protector, format-string checks, read-only
# relocations bound at start (relro, now); PIE is the compiler's default there.
# The flags are dpkg-buildflags' own when it is installed (so the machine's
# vendor settings apply), with Debian 12's values otherwise. Debug builds keep
# their plain flags, sanitizer builds too (ASan intercepts the unfortified
# calls), and the mingw build has none: its fortify and stack protector need
# libssp, which the portable exe does not carry.
if(WIN32 OR SHELLWATCH_SANITIZE)
  return()
endif()

set(shellwatch_hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(shellwatch_hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
set(shellwatch_hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)

find_program(SHELLWATCH_DPKG_BUILDFLAGS dpkg-buildflags)
if(SHELLWATCH_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Every hardening feature (bindnow is off by default) and none of the
    # reproducibility ones: the build type owns -g and -O, and the source paths
    # stay as they are for debugging from the build folder.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
              ${SHELLWATCH_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g|O).*")
      set(shellwatch_hardening_${kind} ${flags})
    endif()
  endforeach()
endif()

set(optimised $<CONFIG:Release,RelWithDebInfo>)
add_compile_options("$<${optimised}:${shellwatch_hardening_CPPFLAGS};${shellwatch_hardening_CXXFLAGS}>")
add_link_options("$<${optimised}:${shellwatch_hardening_LDFLAGS}>")
list(JOIN shellwatch_hardening_CPPFLAGS " " cppflags)
list(JOIN shellwatch_hardening_CXXFLAGS " " cxxflags)
list(JOIN shellwatch_hardening_LDFLAGS " " ldflags)
message(STATUS "Hardening in Release and RelWithDebInfo: ${cppflags} ${cxxflags} ${ldflags}")
