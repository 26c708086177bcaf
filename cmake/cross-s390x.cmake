# Cross build for IBM Z Linux (Debian s390x), a big-endian machine, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZOKNIT_CROSS_TRIPLE s390x-linux-gnu)
set(ZOKNIT_QEMU_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
