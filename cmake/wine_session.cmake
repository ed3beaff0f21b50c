# Starts or ends the wine session that the cross-built tests run in:
#   ACTION=start  the prefix, whose making announces itself on standard
#                 error, then a persistent wineserver, so that the many short
#                 runs of the suite never meet a server that is shutting down;
#   ACTION=stop   the wineserver.
set(ENV{WINEDEBUG} -all)
if(ACTION STREQUAL "start")
  # Files, not pipes, for the streams: wine's helper processes keep inherited
  # pipes open long after the command itself has ended.
  execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE status
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot make the wine prefix")
  endif()
  execute_process(COMMAND ${WINESERVER} -w
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${WINESERVER} -p RESULT_VARIABLE status
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot start a persistent wineserver")
  endif()
else()
  execute_process(COMMAND ${WINESERVER} -k
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
