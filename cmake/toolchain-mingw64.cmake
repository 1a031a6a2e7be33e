# Cross-compiling for 64-bit Windows with mingw-w64 (the -posix compilers, whose C++ runtime
# has std::thread). Libraries are looked up only in the mingw root and in the folder of
# Windows dependencies that scripts/build-windows-deps.sh builds, never on the Linux host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency folder: given on the command line or in the environment, else the default
# one of the build script.
if(NOT TARNOVEK_WINDOWS_DEPS)
  if(DEFINED ENV{TARNOVEK_WINDOWS_DEPS})
    set(TARNOVEK_WINDOWS_DEPS "$ENV{TARNOVEK_WINDOWS_DEPS}")
  else()
    get_filename_component(TARNOVEK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
  endif()
endif()
set(TARNOVEK_WINDOWS_DEPS "${TARNOVEK_WINDOWS_DEPS}" CACHE PATH "Installed Windows dependencies")
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNOVEK_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${TARNOVEK_WINDOWS_DEPS}" /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the launcher is one self-contained executable.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

# pkg-config must never answer with the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNOVEK_WINDOWS_DEPS}/lib/pkgconfig:${TARNOVEK_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
