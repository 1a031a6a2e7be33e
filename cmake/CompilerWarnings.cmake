# Warnings on for every target of ours; errors in CI (TARNOVEK_WERROR).
add_library(tarnovek_warnings INTERFACE)
target_compile_options(tarnovek_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
  -Wimplicit-fallthrough)
if(TARNOVEK_WERROR)
  target_compile_options(tarnovek_warnings INTERFACE -Werror)
endif()
