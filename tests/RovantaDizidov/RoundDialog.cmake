rd_add_qtest(tst_RoundDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RoundDialog.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui)
