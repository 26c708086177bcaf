# Install rules and packages. `cmake --install` puts the program under bin/ and its manual under
# share/man/man1/; CPack makes a Debian package of the native build and a zip of the Windows build.
# The version is the project's own (project(VERSION) in the top CMakeLists.txt) and nothing else.

set(CPACK_PACKAGE_NAME zoknit)
set(CPACK_PACKAGE_VENDOR "the zoknit authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Static Server Side Include pre-processor for HTML files")
set(CPACK_PACKAGE_CONTACT "the zoknit authors <zoknit@tarnwick.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://www.tarnwick.example/zoknit/")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

if(WIN32)
  # The zip: the one static zoknit.exe with the README and the license, in zoknit-<version>-win32/.
  install(TARGETS zoknit RUNTIME DESTINATION .)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zoknit-${PROJECT_VERSION}-win32")
else()
  install(TARGETS zoknit RUNTIME DESTINATION bin)
  install(FILES "${PROJECT_SOURCE_DIR}/man/zoknit.1" DESTINATION share/man/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION share/doc/zoknit RENAME copyright)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/zoknit)

  # The Debian package: zoknit_<version>_<arch>.deb, installed under /usr, its library dependencies
  # found by dpkg-shlibdeps (package dpkg-dev).
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION "zoknit expands the file include directive of HTML pages ahead of time,
to any depth, and writes the pages into an output directory.")
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)
