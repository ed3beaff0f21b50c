# groff -man -ww -z prints warnings but exits 0: any output is a failure.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff warnings for ${PAGE}:\n${out}${err}")
endif()
