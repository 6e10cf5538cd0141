# Stack traces.
rd_add_qtest(StackTraceTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/StackTraceTest.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
