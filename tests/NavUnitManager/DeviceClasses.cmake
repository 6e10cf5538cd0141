rd_add_qtest(tst_DeviceClasses
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceClasses.cpp
    LIBS NavUnitManager RdLogCapture
    LABEL unit)
target_include_directories(tst_DeviceClasses PRIVATE ${CMAKE_SOURCE_DIR}/tests/UnitDetection)
