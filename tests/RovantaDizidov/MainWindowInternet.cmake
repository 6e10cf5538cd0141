rd_add_qtest(tst_MainWindowInternet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowInternet.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport
    LABEL gui)
