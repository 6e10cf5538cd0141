# The device question that closes itself, on an X server of its own.
rd_add_qtest(tst_DeviceMessageBox
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceMessageBox.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
