# Cross build of the 64-bit Windows DLL with Debian's mingw-w64 (GCC 12, POSIX thread model, which
# std::thread and std::mutex need). Used by scripts/build-windows.sh:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEKDB_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEKDB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEKDB_MINGW_PREFIX}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${VEKDB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain's own runtime (libgcc, libstdc++, winpthread) is linked into every binary, so the
# DLL and the test programs need only DLLs that ship with Windows.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Release at -O2: at -O3 this GCC warns falsely about overlapping copies inside std::string.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a Release build")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine (Debian's wine64 installs its loader outside PATH).
find_program(VEKDB_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(VEKDB_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEKDB_WINE64})
endif()
