# Runs PROGRAM with KIND in the environment the test run gives and passes only when the
# process fails and prints a sanitizer report.
execute_process(COMMAND ${PROGRAM} ${KIND} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "${KIND}: the process ended with status 0; the sanitizer let it pass\n${err}")
endif()
if(NOT err MATCHES "(Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")
  message(FATAL_ERROR "${KIND}: status ${status} but no sanitizer report\n${out}${err}")
endif()
message(STATUS "${KIND}: status ${status}, sanitizer report seen")
