rd_add_qtest(tst_CKApplication
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CKApplication.cpp
    LIBS RovantaDizidovParts RdLogCapture
    LABEL gui)
