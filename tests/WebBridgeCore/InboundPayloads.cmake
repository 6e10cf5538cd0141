rd_add_qtest(tst_InboundPayloads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_InboundPayloads.cpp ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.h
    LIBS WebBridgeCore RdLogCapture RdHostileXml
    LABEL unit TIMEOUT 60)
