# The release package: what a host author gets in versegrab-VERSION-win32.zip
# (the two DLLs and vghost.exe stripped, the public header, the example host's
# source, README and the guides, LICENSE, CHANGES), and the CPack settings
# that zip it.
# Included by the windows build only; `cmake --build DIR --target package`.

# Stripping at install needs the cross toolchain's strip: the host's own
# strip would fail on a PE file or, worse, leave the debug sections in.
if(NOT CMAKE_STRIP MATCHES "i686-w64-mingw32-strip$")
  message(FATAL_ERROR "the package needs i686-w64-mingw32-strip, CMAKE_STRIP is '${CMAKE_STRIP}'")
endif()

# Everything lies flat in the package's folder: vghost.exe loads versegrab.dll
# from its own folder, and the module loads gensck32.dll from its own.
install(TARGETS versegrab gensock vghost RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/include/versegrab.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGES DESTINATION .)
# The example host is shipped as source only; its CMakeLists.txt builds it
# inside this tree and means nothing outside it.
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples
          FILES_MATCHING PATTERN "*.c" PATTERN "*.h" PATTERN "*.md")
endif()
# The guides the README links to and their pictures, so its links hold
# inside the package too.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs
          FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_NAME versegrab)
set(CPACK_PACKAGE_VENDOR "the versegrab developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "versegrab.dll, a lyrics lookup plug-in, with its socket library and host")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# CPack asks the build for the install first; a package made from anything
# but a Release build would carry that build's code under the release's name.
set(CPACK_VERSEGRAB_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_checks.cmake)
# CPACK_PACKAGE_VERSION and the file name versegrab-VERSION-win32 follow
# from the project version.
include(CPack)
