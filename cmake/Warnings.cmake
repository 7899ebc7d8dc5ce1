# Warnings for our own code only. VERDANEL_WERROR (on in CI) makes them fatal.
add_library(verdanel_warnings INTERFACE)
target_compile_options(verdanel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VERDANEL_WERROR)
  target_compile_options(verdanel_warnings INTERFACE -Werror)
endif()
