rd_add_qtest(tst_TestDeviceServer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TestDeviceServer.cpp
    LIBS RovantaDizidovParts RdLogCapture RdHostileXml
    LABEL unit)
