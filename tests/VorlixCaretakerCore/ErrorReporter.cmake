# The error reporter, fed through the real Logger from several threads.
rd_add_qtest(tst_ErrorReporter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ErrorReporter.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL unit
    TIMEOUT 120)
