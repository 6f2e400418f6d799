# Compresses one file the way Debian expects in a package: gzip -9n (best
# compression, no name or time stamp in the header, so the same input always
# gives the same bytes).
#   cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9nc "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip -9nc ${INPUT} failed (${status})")
endif()
