# Windows 32-bit tree.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTRIX_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 arithmetic instead of the x87 unit: the same float code gives the same
# bits in the 32-bit and the 64-bit builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
