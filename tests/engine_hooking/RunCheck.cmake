# Runs PROGRAM with ARGS (a ;-list) through EMULATOR and compares its exit code with EXPECTED_RC
# and its standard output, line by line, with EXPECTED_OUT (lines separated by |).
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" out "${out}")
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" "|" out "${out}")
if(NOT rc EQUAL EXPECTED_RC OR NOT out STREQUAL EXPECTED_OUT)
  message(FATAL_ERROR "exit code ${rc} (expected ${EXPECTED_RC}), output \"${out}\" (expected \"${EXPECTED_OUT}\")\nstderr: ${err}")
endif()
