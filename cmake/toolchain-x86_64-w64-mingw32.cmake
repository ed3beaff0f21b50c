# 64-bit Windows build of the same sources: it runs under a 64-bit-only wine,
# where the 32-bit .exe cannot.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GOULD2PPM_MINGW_TRIPLE x86_64-w64-mingw32)
set(GOULD2PPM_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
