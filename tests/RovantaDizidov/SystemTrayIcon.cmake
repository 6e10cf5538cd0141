rd_add_qtest(tst_SystemTrayIcon
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SystemTrayIcon.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui)
