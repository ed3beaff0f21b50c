# groff -man -ww -z prints warnings but exits 0: any output is a failure.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff warnings for ${PAGE}:\n${out}${err}")
endif()

# Rendered as a reader sees it: every long option that --help lists, and
# the Windows names written with a backslash, whole.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=200n ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff cannot render ${PAGE}:\n${err}")
endif()
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
foreach(option IN LISTS options)
  string(FIND "${rendered}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered manual lacks ${option}")
  endif()
endforeach()
foreach(name IN ITEMS "sub\\com1.ppm")
  string(FIND "${rendered}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered manual lost text: no ${name}")
  endif()
endforeach()
