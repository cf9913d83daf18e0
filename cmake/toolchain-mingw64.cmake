# Cross-build for 64-bit Windows with mingw-w64 (GCC, posix threads: the win32-thread variant has
# no std::thread). Libraries and headers come only from the mingw sysroot and from the prefix of
# Windows dependencies built by scripts/build-win-deps.sh, given as ORVANE_WIN_DEPS (cache
# variable or environment). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)
# mingw's ar needs about a minute to index a static library of Asio/Beast objects (thousands of
# COMDAT symbols); llvm-ar writes the same archive in under a second.
find_program(ORVANE_LLVM_AR NAMES llvm-ar-19 llvm-ar)
find_program(ORVANE_LLVM_RANLIB NAMES llvm-ranlib-19 llvm-ranlib)
if(ORVANE_LLVM_AR AND ORVANE_LLVM_RANLIB)
  set(CMAKE_AR ${ORVANE_LLVM_AR})
  set(CMAKE_RANLIB ${ORVANE_LLVM_RANLIB})
endif()

if(NOT ORVANE_WIN_DEPS AND DEFINED ENV{ORVANE_WIN_DEPS})
  set(ORVANE_WIN_DEPS "$ENV{ORVANE_WIN_DEPS}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} ${ORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows prefix, never the host's .pc files.
if(ORVANE_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WIN_DEPS}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/nonexistent")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Debian's mingw zlib ships both libz.a and an import library for zlib1.dll: take the static one.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# Fully static: with the posix compiler, -static-libgcc -static-libstdc++ alone still leaves a
# dependency on libwinpthread-1.dll and the program does not start.
# In C++23 mode GCC 12 emits std::type_info::operator== inline in every object that compares
# types, while libstdc++.a's tinfo.o defines it out of line too: mingw's linker calls that a
# multiple definition (GCC bug 110572, fixed in GCC 13.3). Both definitions are the same code.
# Duplicate symbols of our own code still fail the native link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
