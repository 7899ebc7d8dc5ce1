# The flags Debian's dpkg-buildflags gives packages (with the "hardening=+all"
# features that gcc 12 supports): stack protector, source fortification,
# stack clash protection, control-flow protection, a position-independent
# executable, read-only relocations resolved at start-up. They apply to every
# target. Fortification needs optimisation, and would hide calls from the
# sanitizers' checks, so Debug, sanitizer and fuzzing builds go without it.
if(NOT VERDANEL_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX C)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
if(NOT VERDANEL_SANITIZE AND NOT VERDANEL_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
