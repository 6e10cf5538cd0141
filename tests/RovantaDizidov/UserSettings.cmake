rd_add_qtest(tst_UserSettings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UserSettings.cpp
    LIBS RovantaDizidovParts RdLogCapture
    LABEL unit)
