rd_add_qtest(tst_DeviceProperty
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceProperty.cpp
    LIBS NavUnitManager RdLogCapture
    LABEL unit)
