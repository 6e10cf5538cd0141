# Links and web pages of the main window, on an X server of its own (the
# system browser through xdg-open, the graphics probe through Mesa, the
# update-failed box screenshotted).
rd_add_qtest(tst_MainWindowLinks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowLinks.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL web TIMEOUT 180
    ENV QT_QPA_PLATFORM=xcb)
