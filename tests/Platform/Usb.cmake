# The umockdev test bed, shared by the tests that drive the real USB registry.
pkg_check_modules(RD_UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
add_library(RdUmockdevBed STATIC ${CMAKE_CURRENT_LIST_DIR}/UmockdevBed.cpp ${CMAKE_CURRENT_LIST_DIR}/UmockdevBed.h)
target_include_directories(RdUmockdevBed PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(RdUmockdevBed PRIVATE PkgConfig::RD_UMOCKDEV)

rd_add_qtest(tst_UdevUsbRegistry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UdevUsbRegistry.cpp
    LIBS PlatformUsb RdUmockdevBed
    LABEL integration
    WRAPPER umockdev-wrapper)
