# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake: a build for
# 32-bit ARM with hardware floating point (Debian armhf: ARMv7, VFPv3-D16,
# no NEON guaranteed) with Debian's cross toolchain. scripts/cross-test
# installs what it needs and runs the result under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZZV_CROSS_TRIPLET arm-linux-gnueabihf)
include("${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake")
