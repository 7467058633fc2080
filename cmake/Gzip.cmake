# cmake -DINPUT=file -DOUTPUT=file.gz -DGZIP=gzip -P Gzip.cmake: compresses as Debian wants its
# manual pages, reproducibly (no name or time stored).
execute_process(COMMAND "${GZIP}" -n -9 -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip of ${INPUT} failed")
endif()
