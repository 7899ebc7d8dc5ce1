# The flags Debian's dpkg-buildflags gives packages (with the "hardening=+all"
# features that gcc 12 supports): stack protector, source fortification,
# stack clash protection, control-flow protection, a position-independent
# executable, read-only relocations resolved at start-up. They apply to every
# target of a build that can be shipped: sanitizer and fuzzing builds, which
# never are, go without them (fortified calls would also hide from the
# sanitizers' checks), and fortification needs optimisation, so a Debug
# build goes without that.
if(NOT VERDANEL_HARDENING OR VERDANEL_SANITIZE OR VERDANEL_FUZZ)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX C)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
