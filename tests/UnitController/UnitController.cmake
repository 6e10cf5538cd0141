set(_rd_detection_fakes PlatformUsbFake PlatformNetworkFake PlatformVolumesFake PlatformAdminFake)

rd_add_qtest(tst_UnitController
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitController.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController ${_rd_detection_fakes})
