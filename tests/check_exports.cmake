# Fails unless the defined dynamic symbols of LIBRARY are exactly the five
# exports, each with the default version OCL_LINE_MAPPER_1.0 (beside the
# symbol that defines that version).
set(version OCL_LINE_MAPPER_1.0)
execute_process(COMMAND nm -D --defined-only --with-symbol-versions ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected ${version})
foreach(function OclDbgCreateLineMapper OclDbgDumpDebugData OclDbgGetLineMappings OclDbgReadDebugInfo
                 OclDbgReleaseLineMapper)
  list(APPEND expected ${function}@@${version})
endforeach()
list(SORT expected)
if(NOT "${names}" STREQUAL "${expected}")
  message(FATAL_ERROR "unexpected dynamic symbols: ${names}\nexpected: ${expected}")
endif()
