# pirok_startup_order(PROGRAM ORDER LIBRARIES...): the functions that the file ORDER names (one
# symbol a line) laid out at the start of PROGRAM's code, ahead of the rest, by GNU ld. Every
# target listed (the program and the libraries of ours it links) compiles each function into a
# section of its own; the program links with GNU ld's own script for its options, with the
# named functions' sections (and the C runtime's start-up code, the static constructors and
# the Unicode tables' code) put first in its .text. After each link the names that the program no longer
# defines are counted (CheckStartupOrder.cmake).
function(pirok_startup_order program order)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${order})
  # The linker's script for the program's options, as it prints it.
  get_target_property(options ${program} LINK_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  set(flags)
  foreach(option IN LISTS options)
    string(REPLACE "LINKER:" "-Wl," option "${option}")
    list(APPEND flags "${option}")
  endforeach()
  set(probe ${PROJECT_BINARY_DIR}/startup-order-probe.cpp)
  file(WRITE ${probe} "int main() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -Wl,--verbose ${probe} -o ${probe}.out
                  OUTPUT_VARIABLE printed ERROR_QUIET RESULT_VARIABLE failed)
  set(rule "==================================================")
  string(FIND "${printed}" "${rule}\n" from)
  string(FIND "${printed}" "\n${rule}" to REVERSE)
  set(text_start "  .text           :\n  {\n")
  if(NOT failed AND from GREATER -1 AND to GREATER from)
    string(LENGTH "${rule}\n" skip)
    math(EXPR from "${from} + ${skip}")
    math(EXPR length "${to} - ${from}")
    string(SUBSTRING "${printed}" ${from} ${length} script)
    string(FIND "${script}" "${text_start}" at)
  endif()
  if(failed OR NOT DEFINED at OR at EQUAL -1)
    message(STATUS "The linker prints no script with a .text to order: start-up code is not laid out first")
    return()
  endif()
  file(STRINGS ${order} functions)
  list(TRANSFORM functions REPLACE "^(.+)$" "    *(.text.\\1)")
  list(JOIN functions "\n" functions)
  string(REPLACE "${text_start}"
                 "${text_start}    *crt*.o(.text)\n    *(.text.startup .text.startup.*)\n    *libutf8proc.a:*(.text .text.*)\n${functions}\n"
                 script "${script}")
  set(output ${PROJECT_BINARY_DIR}/startup-order.ld)
  file(CONFIGURE OUTPUT ${output} CONTENT "${script}" @ONLY)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -ffunction-sections)
  endforeach()
  target_link_options(${program} PRIVATE LINKER:-T,${output})
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${output})
  add_custom_command(TARGET ${program} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DORDER=${order} -DNM=${CMAKE_NM}
                             -P ${PROJECT_SOURCE_DIR}/cmake/CheckStartupOrder.cmake
                     VERBATIM)
endfunction()
