rd_add_qtest(tst_DeviceStatusInlineServer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceStatusInlineServer.cpp
    LIBS NavUnitManager RdLogCapture RdHostileXml
    LABEL unit)

rd_add_qtest(tst_DeviceStatusInlineServerThreads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceStatusInlineServerThreads.cpp
    LIBS NavUnitManager
    LABEL unit)
