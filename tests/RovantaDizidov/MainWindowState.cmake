rd_add_qtest(tst_MainWindowState
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowState.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL gui)
rd_add_qtest(tst_MainWindowSleep
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowSleep.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL gui)
