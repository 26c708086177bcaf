# Install rules, and what the package scripts need to know about this build.
# `cmake --install` puts the program under bin/ and its manual under share/man/man1/ (on Windows:
# the .exe and the Windows README at the top). scripts/make-deb.sh and scripts/make-zip.py package
# whatever the install rules install, so another program with install rules of its own ships too.
# The version is the project's own (project(VERSION) in the top CMakeLists.txt) and nothing else.

if(WIN32)
  # The zip: the one static zoknit.exe with a README for cmd.exe and the license, CR LF both.
  install(TARGETS zoknit RUNTIME DESTINATION .)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/win32/README.txt.in" README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt"
          DESTINATION .)
  set(ZOKNIT_PACKAGE_ARCH win32)
else()
  install(TARGETS zoknit RUNTIME DESTINATION bin)
  install(FILES "${PROJECT_SOURCE_DIR}/man/zoknit.1" DESTINATION share/man/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/deb/copyright"
                "${PROJECT_SOURCE_DIR}/packaging/deb/changelog"
                "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/zoknit)

  # Debian's name for the machine the programs are built for.
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" cpu)
  set(deb_arch_x86_64 amd64)
  set(deb_arch_amd64 amd64)
  set(deb_arch_aarch64 arm64)
  set(deb_arch_arm64 arm64)
  set(deb_arch_s390x s390x)
  set(deb_arch_i686 i386)
  set(deb_arch_ppc64le ppc64el)
  set(deb_arch_riscv64 riscv64)
  set(ZOKNIT_PACKAGE_ARCH "${deb_arch_${cpu}}")
  if(NOT ZOKNIT_PACKAGE_ARCH)
    set(ZOKNIT_PACKAGE_ARCH "${cpu}")
  endif()
endif()

# Read by the package scripts: one NAME=value a line.
file(WRITE "${PROJECT_BINARY_DIR}/package.env"
     "NAME=${PROJECT_NAME}\nVERSION=${PROJECT_VERSION}\nARCH=${ZOKNIT_PACKAGE_ARCH}\n"
     "STRIP=${CMAKE_STRIP}\nOBJDUMP=${CMAKE_OBJDUMP}\nSOURCE=${PROJECT_SOURCE_DIR}\n")
