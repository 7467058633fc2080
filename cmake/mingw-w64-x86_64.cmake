# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, which std::thread and Qt
# need). Used both for the dependencies scripts/windows builds and for the project itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VELORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELORA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VELORA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELORA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers, libraries and packages come from the MinGW sysroot and the dependency prefixes in
# VELORA_WINDOWS_DEPS (a list; also read from the environment so try_compile sees it), never from
# the Linux host. Programs (moc, windres) are the host's.
if(NOT VELORA_WINDOWS_DEPS AND DEFINED ENV{VELORA_WINDOWS_DEPS})
  set(VELORA_WINDOWS_DEPS "$ENV{VELORA_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VELORA_MINGW_TRIPLET} ${VELORA_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELORA_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, libgcc and libstdc++ included: without it the .exe silently needs their DLLs
# and Windows (or Wine) only reports a failed start.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
