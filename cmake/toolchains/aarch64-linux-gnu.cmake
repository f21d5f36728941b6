# arm64 Linux with Debian's aarch64-linux-gnu cross compiler; libraries come
# from Debian's arm64 packages (multiarch). Tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../Arm64Emulator.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_ARM64_EMULATOR})
# pkg-config (which find modules such as FindOpenSSL ask) answers for the
# target's libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
