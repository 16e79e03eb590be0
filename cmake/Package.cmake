# The release a Windows user downloads, both from `cmake --build --preset win32 --target package`:
# iTunesTintlamp-<version>-win32.zip (the DLL, the two programs, README.txt and the licence) and the
# installer iTunesTintlamp-<version>-setup.exe beside it (the same files, put where they belong, from
# cmake/NSIS.template.in).

configure_file(${PROJECT_SOURCE_DIR}/docs/README.txt.in ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)

# The files a user gets, listed once: installed into the zip here, and written to package/files.txt, one
# name a line, for tools/check-package.sh to hold the zip and the installer to.
set(package_files $<TARGET_FILE:iTunesTintlamp> $<TARGET_FILE:tintplay> $<TARGET_FILE:nowplaying>
  ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${package_files} DESTINATION .)
set(package_names "")
foreach(file IN LISTS package_files)
  string(APPEND package_names "$<PATH:GET_FILENAME,${file}>\n")
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/files.txt CONTENT "${package_names}")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME iTunesTintlamp)
set(CPACK_PACKAGE_VENDOR "the iTunesTintlamp developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each generator names its own file (by default both would be <name>-<version>-win32).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/PackageNames.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(CPACK_GENERATOR STREQUAL NSIS)
  set(CPACK_PACKAGE_FILE_NAME iTunesTintlamp-${PROJECT_VERSION}-setup)
else()
  set(CPACK_PACKAGE_FILE_NAME iTunesTintlamp-${PROJECT_VERSION}-win32)
endif()
")
# The installer's script is ours (cmake/NSIS.template.in): CPack's own asks for elevation and installs
# for all users only. It takes these two besides CPack's variables.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
set(CPACK_TINTLAMP_OVERLAY_PAGE ${PROJECT_SOURCE_DIR}/apps/nowplaying/overlay.html)
set(CPACK_TINTLAMP_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
include(CPack)
