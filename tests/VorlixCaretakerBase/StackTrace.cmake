# Stack traces.
rd_add_qtest(tst_StackTrace
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_StackTrace.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
