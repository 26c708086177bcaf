# Cross build for 64-bit ARM Linux (Debian arm64), run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZOKNIT_CROSS_TRIPLE aarch64-linux-gnu)
set(ZOKNIT_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
