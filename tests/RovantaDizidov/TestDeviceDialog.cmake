rd_add_qtest(tst_TestDeviceDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TestDeviceDialog.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui)
