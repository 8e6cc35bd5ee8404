# Run after the application is linked: counts the functions named in the start-up order
# (ORDER) that the program (PROGRAM, read with NM) no longer defines, and says so. A stale list
# costs resident memory, never correctness: the build goes on.
execute_process(COMMAND ${NM} --defined-only ${PROGRAM} OUTPUT_VARIABLE defined RESULT_VARIABLE failed)
if(failed)
  message(WARNING "cannot read the symbols of ${PROGRAM}")
  return()
endif()
string(REGEX REPLACE "[0-9a-f]+ [A-Za-z] ([^\n]+)" "\\1" defined "${defined}")
string(REPLACE "\n" ";" defined "${defined}")
file(STRINGS ${ORDER} wanted)
list(LENGTH wanted all)
list(REMOVE_ITEM wanted ${defined})
list(LENGTH wanted missing)
if(missing GREATER 0)
  list(SUBLIST wanted 0 5 some)
  list(JOIN some "\n  " some)
  message(WARNING "${missing} of the ${all} functions in ${ORDER} are no longer in the program, among them:\n  ${some}\n"
                  "Start-up code lies scattered again: write the list again with scripts/startup-order.sh.")
endif()
