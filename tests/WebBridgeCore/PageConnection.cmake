rd_add_qtest(tst_PageConnection
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PageConnection.cpp ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.h
    LIBS WebBridgeCore RdLogCapture
    LABEL unit TIMEOUT 60)
