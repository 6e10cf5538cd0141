# Device detection: a volume refresh over a 500-entry mount table (against a
# plain reader of the same table and findmnt), and the time from a USB add
# event to the controller's deviceAdded (against a bare libudev monitor).
rd_add_bench(VolumeRefreshBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/VolumeRefreshBench.cpp
    LIBS UnitDetectionMac Qt5::Core)
pkg_check_modules(RD_BENCH_LIBUDEV REQUIRED IMPORTED_TARGET libudev)
rd_add_bench(UsbArrivalBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbArrivalBench.cpp
    LIBS UnitController RdUmockdevBed PlatformFakes PkgConfig::RD_BENCH_LIBUDEV Qt5::Core)
