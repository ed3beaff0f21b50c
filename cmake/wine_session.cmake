# Starts or ends the wine session that the cross-built tests run in, in the
# suite's own prefix (WINEPREFIX, under the build folder), never ~/.wine:
#   ACTION=start  the prefix, made when missing, then a persistent
#                 wineserver, so that the many short runs of the suite never
#                 meet a server that is shutting down;
#   ACTION=stop   the wineserver.
# A 32-bit prefix works only when made by a wine that can run i386 code, so
# a prefix whose making failed is removed, not kept for the next run.
set(ENV{WINEDEBUG} -all)
set(ENV{WINEPREFIX} ${PREFIX})
if(ACTION STREQUAL "start")
  # Files, not pipes, for the streams: wine's helper processes keep inherited
  # pipes open long after the command itself has ended.
  if(NOT EXISTS ${PREFIX}/system.reg)
    execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE status
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE ${PREFIX}.log)
    execute_process(COMMAND ${WINESERVER} -w
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    if(NOT status EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
      file(REMOVE_RECURSE ${PREFIX})
      file(READ ${PREFIX}.log log)
      message(FATAL_ERROR "cannot make the wine prefix ${PREFIX} (status ${status}):\n${log}")
    endif()
  endif()
  # A server left by an earlier run that was cut short serves no one: end it.
  execute_process(COMMAND ${WINESERVER} -k
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${WINESERVER} -w
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${WINESERVER} -p RESULT_VARIABLE status
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot start a persistent wineserver for ${PREFIX}")
  endif()
else()
  execute_process(COMMAND ${WINESERVER} -k
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
