# Shared part of the Linux cross builds: Debian's cross compiler for ZOKNIT_CROSS_TRIPLE, its
# libraries under /usr/<triple>, and its programs run by qemu-user with that folder as the root
# of the dynamic loader's search, so no binfmt set-up is needed. The loader of that folder must
# also take the C library of that folder: with the machine's own run-time packages installed as
# well (multi-arch, for the Debian package's Depends), the loader's cache would find those, a
# C library of another build than the loader, and threads would hang.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZOKNIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZOKNIT_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZOKNIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ZOKNIT_QEMU_CPU} -L /usr/${ZOKNIT_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${ZOKNIT_CROSS_TRIPLE}/lib)
