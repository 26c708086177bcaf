# Flags for every program of the project, beside the warnings that each target sets.
#
# Reproducible: no build path and no time stamp reaches a built file, so two builds of one commit
# in two folders at two times give the same bytes. Hardened: the native optimised build gets the
# flags of Debian's `dpkg-buildflags` with hardening=+all (fortify, stack protector, format
# checks, full RELRO with immediate binding, PIE), and stack clash and control-flow protection
# as newer releases add them.
# None of them changes what the program prints.

# Paths in macros such as __FILE__ and in any debug information are relative to the tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
# A __DATE__ or __TIME__ anywhere in the sources is an error, not a changing byte.
add_compile_options(-Werror=date-time)

if(WIN32)
  # The PE header's link time stamp would differ between any two builds.
  add_link_options(-Wl,--no-insert-timestamp)
  # Self-contained programs: no libstdc++, libgcc or winpthread DLL beside any .exe.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# The Linux programs carry the C++ run-time and libgcc inside (the C library stays shared): a
# per-page build starts one zoknit a page, and binding libstdc++ at every start costs more than
# the run itself (5.3 against 3.6 ms a page on the typical site). Set on the two programs only.
set(ZOKNIT_PROGRAM_LINK_OPTIONS)
if(NOT WIN32 AND NOT ZOKNIT_SANITIZE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-static-libstdc++" ZOKNIT_HAS_STATIC_LIBSTDCXX)
  if(ZOKNIT_HAS_STATIC_LIBSTDCXX)
    set(ZOKNIT_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

option(ZOKNIT_HARDEN "Build optimised Linux programs with the distribution's hardening flags" ON)
if(ZOKNIT_HARDEN AND NOT WIN32 AND NOT ZOKNIT_SANITIZE
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(ZOKNIT_HARDENED ON)  # the package tests check these flags in what ships
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  # _FORTIFY_SOURCE replaces a definition that a toolchain may already make.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                      -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fstack-clash-protection ZOKNIT_HAS_STACK_CLASH)
  if(ZOKNIT_HAS_STACK_CLASH)
    add_compile_options(-fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
endif()
