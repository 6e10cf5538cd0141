rd_add_qtest(tst_OutboundMessages
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_OutboundMessages.cpp ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.h
    LIBS WebBridgeCore RdLogCapture
    LABEL unit TIMEOUT 60)
