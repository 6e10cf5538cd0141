rd_add_qtest(tst_UnitController
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitController.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController PlatformFakes)

rd_add_qtest(tst_Subscribers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Subscribers.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController PlatformFakes)

rd_add_qtest(tst_UnitControllerUdev
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitControllerUdev.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController RdUmockdevBed PlatformFakes
    LABEL integration
    WRAPPER umockdev-wrapper)
