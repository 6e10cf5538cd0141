# Device detection: a volume refresh over a 500-entry mount table (against a
# plain reader of the same table and findmnt), and the time from a USB add
# event to the controller's deviceAdded (against a bare libudev monitor).
if(TARGET UnitDetectionMac AND TARGET PlatformVolumes)
    rd_add_bench(VolumeRefreshBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/VolumeRefreshBench.cpp
        LIBS UnitDetectionMac Qt5::Core)
endif()
pkg_check_modules(RD_BENCH_LIBUDEV IMPORTED_TARGET libudev)
if(TARGET UnitController AND TARGET RdUmockdevBed AND RD_BENCH_LIBUDEV_FOUND)
    rd_add_bench(UsbArrivalBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbArrivalBench.cpp
        LIBS UnitController RdUmockdevBed PlatformNetworkFake PlatformVolumesFake PlatformAdminFake
             PkgConfig::RD_BENCH_LIBUDEV Qt5::Core)
endif()
