rd_add_qtest(tst_DeviceNav
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceNav.cpp
    LIBS UnitDetection
    LABEL unit)
