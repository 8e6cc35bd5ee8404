# The warnings our own targets compile with, declared once: every target of ours links
# `pirok_warnings` PRIVATE, so that they reach no other code (Qt's and the libraries' headers keep
# their own) and no target that links ours.
add_library(pirok_warnings INTERFACE)
target_compile_options(pirok_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                       -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers
                       -Wimplicit-fallthrough)
if(PIROK_WERROR)
  target_compile_options(pirok_warnings INTERFACE -Werror)
endif()
# With optimisation GCC 12 reports nlohmann::json's own iterators as potential null
# dereferences and the destruction of std::variant and std::optional temporaries as use of
# uninitialised members (false positives inside the library headers). Both warnings stay on in
# the Debug build, which is the one the tests and CI compile with warnings as errors.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(pirok_warnings INTERFACE -Wno-null-dereference -Wno-maybe-uninitialized)
endif()
