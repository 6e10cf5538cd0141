rd_add_qtest(tst_PageDispatch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PageDispatch.cpp ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/SignalLog.h
    LIBS WebBridgeCore RdLogCapture
    LABEL unit TIMEOUT 60)
