# Runs a Windows program under wine with files, never pipes, for its
# standard streams (wine's helper processes keep inherited pipes open),
# then shows what it printed and fails when it failed.
#   WINE  the wine loader   EXE  the program   OUT  a file for its output
set(ENV{WINEDEBUG} -all)
execute_process(COMMAND ${WINE} ${EXE} INPUT_FILE /dev/null OUTPUT_FILE ${OUT} ERROR_FILE ${OUT}
                RESULT_VARIABLE status)
file(READ ${OUT} output)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} ended with status ${status}")
endif()
