# The portable zip as cpack makes it from the build folder: one folder holding
# shellwatch.exe and its readme.
#   cmake -DBUILD=<build folder> -DVERSION=<version> -DWORK=<scratch folder> -P zip_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${BUILD}/CPackConfig.cmake -B ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP: ${out}")
endif()
set(zip ${WORK}/shellwatch-${VERSION}-win64.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} RESULT_VARIABLE status
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}: ${listing}")
endif()
foreach(expected shellwatch.exe README.txt)
  if(NOT listing MATCHES "shellwatch-${VERSION}-win64/${expected}\n")
    message(FATAL_ERROR "${expected} is not in the zip:\n${listing}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
