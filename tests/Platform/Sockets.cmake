rd_add_qtest(tst_TcpPeerOwner
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TcpPeerOwner.cpp
    LIBS Platform
    LABEL unit)
