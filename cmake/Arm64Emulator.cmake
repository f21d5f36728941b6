# How arm64 Linux programs run here: under qemu-aarch64 on the multiarch
# arm64 libraries, loader and libc alike (the cross toolchain's own loader
# beside the multiarch libc.so.6, another build of it, hangs in
# pthread_create). The arm64 toolchain takes it from here, and so does the
# macOS build, which runs its library in the arm64 host.
set(KESTREL_ARM64_EMULATOR qemu-aarch64 -L /)
