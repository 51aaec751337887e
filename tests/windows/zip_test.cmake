# The portable zip as cpack makes it from the build folder: one folder holding
# shellwatch.exe, its readme and the project's licence text.
#   cmake -DBUILD=<build folder> -DVERSION=<version> -DWORK=<scratch folder>
#         -DLICENSE=<the source's LICENSE> -P zip_test.cmake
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
foreach(expected shellwatch.exe README.txt LICENSE.txt)
  if(NOT listing MATCHES "shellwatch-${VERSION}-win64/${expected}\n")
    message(FATAL_ERROR "${expected} is not in the zip:\n${listing}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}: ${out}")
endif()
set(licence ${WORK}/shellwatch-${VERSION}-win64/LICENSE.txt)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${licence} ${LICENSE}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the zip's LICENSE.txt is not the project's LICENSE")
endif()
# In hex, a byte at a time: file(READ) as text drops the CRs.
file(READ ${licence} bytes HEX)
if(bytes MATCHES "^(0a|(..)*([^0].|0[^d])0a)")
  message(FATAL_ERROR "the zip's LICENSE.txt has lines that end without CR LF")
endif()
file(REMOVE_RECURSE ${WORK})
