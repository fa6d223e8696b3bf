# The part the cross toolchain files share: Debian's cross compilers for
# ZZV_CROSS_TRIPLET (crossbuild-essential-<arch>) and the target's libraries
# from multiarch packages, which live beside the host's under /usr (headers
# in /usr/include/<triplet>, libraries in /usr/lib/<triplet>), so there is
# no separate system root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${ZZV_CROSS_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${ZZV_CROSS_TRIPLET}-g++")
set(CMAKE_ASM_COMPILER "${ZZV_CROSS_TRIPLET}-gcc")
set(CMAKE_LIBRARY_ARCHITECTURE "${ZZV_CROSS_TRIPLET}")

# pkg-config must read the target's .pc files only: otherwise FindOpenSSL
# takes its hints from the host's libssl-dev and links the host's libcrypto.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ZZV_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs (scdoc, the shell) are the host's; libraries and headers are
# searched for in the target's multiarch directories first.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
