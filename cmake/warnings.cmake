# Warnings are part of the build contract: every target of the project compiles clean.
add_library(vekdb_warnings INTERFACE)
target_compile_options(vekdb_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VEKDB_WERROR)
  target_compile_options(vekdb_warnings INTERFACE -Werror)
endif()
