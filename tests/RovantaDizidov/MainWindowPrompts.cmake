# Under a real X server: the boxes are painted for their screenshots and the
# clipboard is read back by another program (xclip).
rd_add_qtest(tst_MainWindowPrompts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowPrompts.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdRecordingDeviceManager
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a)
