# Toolchain for the browser build: WebAssembly through Debian's clang-14
# with wasi-libc and its wasm32 runtimes (libc++ without threads), no
# emscripten.  Pointers are 4 bytes, so the contract's 32-bit layout holds.
# What this build makes is the page's module (web/CMakeLists.txt) and the
# portable core of the host layer; `make web-build` runs it.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# The platform file of that name (cmake/Platform/WASI.cmake).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
# The checks of the compilers make a library, not a program: a WASI
# program would need a main.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mbulk-memory -mnontrapping-fptoint -msimd128")
set(CMAKE_CXX_FLAGS_INIT "-mbulk-memory -mnontrapping-fptoint -msimd128 -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mbulk-memory -mnontrapping-fptoint -msimd128")
# Release is -O2 here, with assertions kept, as the module always was.
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
