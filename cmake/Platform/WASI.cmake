# WebAssembly System Interface (cmake/wasm32.cmake): static libraries and
# modules, no shared libraries; a program is a .wasm file.
include(Platform/Generic)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
