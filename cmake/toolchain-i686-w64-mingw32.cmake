# 32-bit Windows console program, the release target.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GOULD2PPM_MINGW_TRIPLE i686-w64-mingw32)
set(GOULD2PPM_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
