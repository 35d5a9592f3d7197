# Toolchain for the 32-bit contract build on an x86-64 Debian machine with
# g++-multilib and the :i386 development packages (libpng-dev:i386 among
# them: find_package(PNG) finds /usr/lib/i386-linux-gnu/libpng.so, and
# rashost writes PNG in this build too).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu /usr)
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config CACHE STRING "")
