# docs/sample.png must be the converter's own output for the bundled sample,
# scaled up twice with whole pixels: scaled back down it gives the very same
# PPM bytes.
execute_process(COMMAND ${CONVERT} ${SOURCE_DIR}/docs/sample.png -scale 50% ppm:-
                OUTPUT_FILE ${WORK_DIR}/picture.ppm RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read docs/sample.png")
endif()
execute_process(COMMAND ${GOULD2PPM} ${SOURCE_DIR}/samples/test-card.gould
                OUTPUT_FILE ${WORK_DIR}/converted.ppm RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/picture.ppm
                        ${WORK_DIR}/converted.ppm RESULT_VARIABLE different)
if(NOT status EQUAL 0 OR NOT different EQUAL 0)
  message(FATAL_ERROR "docs/sample.png is not the converted sample; remake it as the README says")
endif()
