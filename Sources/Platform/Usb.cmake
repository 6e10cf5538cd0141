# USB device registry: the maker's devices by vendor and product id, their
# arrival and removal, serial numbers, network children, configurations and
# the storage units behind a mounted volume.
pkg_check_modules(RD_LIBUDEV REQUIRED IMPORTED_TARGET libudev)

rd_add_static(PlatformUsb
    SOURCES UsbRegistry.h UsbRegistry.cpp UdevUsbRegistry.h UdevUsbRegistry.cpp
    PUBLIC_LINKS Qt5::Core
    PRIVATE_LINKS PkgConfig::RD_LIBUDEV)

# The fake that tests drive. It does not link PlatformUsb: the test gets the
# interface either from PlatformUsb or from the library that carries it.
rd_add_static(PlatformUsbFake
    SOURCES FakeUsbRegistry.h FakeUsbRegistry.cpp
    PUBLIC_LINKS Qt5::Core)
