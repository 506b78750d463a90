# cmake -DPAGE=<page> -P check_man_page.cmake
# Renders a manual page at 80 columns the way a reader's man does and fails on any warning of
# the formatter (unknown requests, lines that cannot be broken, bad escapes).
find_program(MAN man REQUIRED)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 LC_ALL=C.UTF-8
                        "${MAN}" --warnings -l "${PAGE}"
                OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR rendered STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (status ${status}):\n${warnings}")
endif()
