rd_add_qtest(tst_MainWindowTray
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowTray.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL gui)
rd_add_qtest(tst_MainWindowLifecycle
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowLifecycle.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL gui)
