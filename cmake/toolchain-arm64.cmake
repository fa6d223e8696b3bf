# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake: a build for
# 64-bit ARM (Debian arm64) with Debian's cross toolchain. scripts/cross-test
# installs what it needs and runs the result under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZZV_CROSS_TRIPLET aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake")
