# Installs the build into a fresh prefix and checks the layout: the program
# runs from bin/, and the manual page is where man looks for it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/gould2ppm share/man/man1/gould2ppm.1 share/doc/gould2ppm/README.md
        share/doc/gould2ppm/gould-format.md share/doc/gould2ppm/docs/archive.md
        share/doc/gould2ppm/docs/windows.md share/bash-completion/completions/gould2ppm)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# Every link of the installed README leads to an installed file.
file(READ "${PREFIX}/share/doc/gould2ppm/README.md" readme)
string(REGEX MATCHALL "\\]\\([^)]+\\)" links "${readme}")
# Without the brackets, which a list does not split within.
string(REPLACE "](" "" links "${links}")
string(REPLACE ")" "" links "${links}")
foreach(target ${links})
  if(NOT target MATCHES "^[a-z]+:" AND NOT EXISTS "${PREFIX}/share/doc/gould2ppm/${target}")
    message(FATAL_ERROR "the installed README links ${target}, which is not installed")
  endif()
endforeach()
# The manual page names the format reference where it was installed.
file(READ "${PREFIX}/share/man/man1/gould2ppm.1" page)
string(FIND "${page}" "share/doc/gould2ppm/gould\\-format.md" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed manual page does not name the installed format reference")
endif()
execute_process(COMMAND "${PREFIX}/bin/gould2ppm" "${SOURCE_DIR}/samples/test-card.gould"
                OUTPUT_FILE "${PREFIX}/installed.ppm" RESULT_VARIABLE status)
execute_process(COMMAND "${GOULD2PPM}" "${SOURCE_DIR}/samples/test-card.gould"
                OUTPUT_FILE "${PREFIX}/built.ppm")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${PREFIX}/installed.ppm"
                        "${PREFIX}/built.ppm" RESULT_VARIABLE different)
if(NOT status EQUAL 0 OR NOT different EQUAL 0)
  message(FATAL_ERROR "the installed gould2ppm did not convert the sample (status ${status})")
endif()
