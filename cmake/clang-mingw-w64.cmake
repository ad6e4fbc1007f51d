# Cross toolchain: 64-bit Windows with clang and lld over the MinGW-w64 headers and libraries
# (Debian's g++-mingw-w64-x86-64-posix provides them: the C++ library of its posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
endforeach()
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR           ${TOOLCHAIN_PREFIX}-ar)
set(CMAKE_RANLIB       ${TOOLCHAIN_PREFIX}-ranlib)
set(CMAKE_OBJDUMP      ${TOOLCHAIN_PREFIX}-objdump)
set(CMAKE_NM           ${TOOLCHAIN_PREFIX}-nm)
set(CMAKE_OBJCOPY      llvm-objcopy)

# clang looks for the GCC run-time beside the MinGW-w64 headers, under lib/gcc/<triple>/<version>,
# and does not read Debian's "12-posix" as a version. A sysroot of links gives it that layout,
# with the posix flavour only, and leaves the build machine's /usr/include out of every search.
# The links live in the build folder: what is recorded in the PDBs names the real folders instead.
file(GLOB _talvane_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${TOOLCHAIN_PREFIX}/*-posix)
list(SORT _talvane_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _talvane_gcc_dirs 0 _talvane_gcc_dir)
if(NOT IS_DIRECTORY "${_talvane_gcc_dir}")
  message(FATAL_ERROR "No MinGW-w64 GCC of the posix thread model: run scripts/setup.sh")
endif()
get_filename_component(_talvane_gcc_version ${_talvane_gcc_dir} NAME)
string(REGEX REPLACE "-posix$" "" _talvane_gcc_version ${_talvane_gcc_version})
set(_talvane_sysroot ${CMAKE_BINARY_DIR}/mingw-sysroot)
file(MAKE_DIRECTORY ${_talvane_sysroot}/lib/gcc/${TOOLCHAIN_PREFIX})
file(CREATE_LINK /usr/${TOOLCHAIN_PREFIX} ${_talvane_sysroot}/${TOOLCHAIN_PREFIX} SYMBOLIC)
file(CREATE_LINK ${_talvane_gcc_dir} ${_talvane_sysroot}/lib/gcc/${TOOLCHAIN_PREFIX}/${_talvane_gcc_version} SYMBOLIC)
set(CMAKE_SYSROOT ${_talvane_sysroot})
# The folders that the links stand for (windows.cmake maps the debug records and links to them).
set(TALVANE_MINGW_ROOT /usr/${TOOLCHAIN_PREFIX})
set(TALVANE_MINGW_GCC_DIR ${_talvane_gcc_dir})
set(TALVANE_MINGW_LINKS ${_talvane_sysroot}/${TOOLCHAIN_PREFIX}=${TALVANE_MINGW_ROOT}
  ${_talvane_sysroot}/lib/gcc/${TOOLCHAIN_PREFIX}/${_talvane_gcc_version}=${TALVANE_MINGW_GCC_DIR})

# GCC's libstdc++ keeps its thread-local data in emulated TLS; clang must address it the same way.
set(CMAKE_C_FLAGS_INIT   "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")
# The posix libstdc++ calls into winpthreads.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-fuse-ld=lld -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test programs run through Wine with a private prefix (see scripts/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
