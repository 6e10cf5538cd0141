set(_rd_detection_fakes PlatformUsbFake PlatformNetworkFake PlatformVolumesFake PlatformAdminFake)

rd_add_qtest(tst_UnitController
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitController.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController ${_rd_detection_fakes})

rd_add_qtest(tst_Subscribers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Subscribers.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController ${_rd_detection_fakes})

if(TARGET RdUmockdevBed)
    rd_add_qtest(tst_UnitControllerUdev
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitControllerUdev.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
        LIBS UnitController RdUmockdevBed ${_rd_detection_fakes}
        LABEL integration
        WRAPPER umockdev-wrapper)
endif()
