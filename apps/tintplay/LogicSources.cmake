# tintplay's plain logic, no Windows: built into tintplay.exe and natively for its tests and fuzz target.
set(TINTPLAY_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ByteSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DemoTrack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TagReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TintPlayOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveParse.cpp)
