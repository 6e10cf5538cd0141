rd_add_qtest(tst_NetlinkNetworkConfiguration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetlinkNetworkConfiguration.cpp
    LIBS Platform
    LABEL integration)
