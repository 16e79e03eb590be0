# tintlamp_version_resource(TARGET FILE_NAME DESCRIPTION): links a VERSIONINFO resource with the
# project's version into the target. The resource is compiled on its own, away from the targets'
# C++ flags, which the resource compiler does not take.
function(tintlamp_version_resource target fileName description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(TINTLAMP_RC_FILE_TYPE VFT_DLL)
  else()
    set(TINTLAMP_RC_FILE_TYPE VFT_APP)
  endif()
  set(TINTLAMP_RC_FILE_NAME ${fileName})
  set(TINTLAMP_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
  add_library(${target}_version_resource OBJECT ${rc})
  target_link_libraries(${target} PRIVATE ${target}_version_resource)
endfunction()
