# The release a Windows user downloads: `cmake --build --preset win32 --target package` makes
# iTunesTintlamp-<version>-win32.zip with the DLL, the two programs, the README's part for users
# (everything from its "## For users" heading to the next heading of that level) and the licence.

file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## For users\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## For users\" section for the package")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${readme}" ${start} -1 users)
string(FIND "${users}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${users}" 0 ${end} users)
endif()
file(WRITE ${PROJECT_BINARY_DIR}/package/README.txt "iTunesTintlamp ${PROJECT_VERSION}\n\n${users}\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

install(FILES $<TARGET_FILE:iTunesTintlamp> $<TARGET_FILE:tintplay> $<TARGET_FILE:nowplaying> DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME iTunesTintlamp)
set(CPACK_PACKAGE_VENDOR "the iTunesTintlamp developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME iTunesTintlamp-${PROJECT_VERSION}-win32)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
