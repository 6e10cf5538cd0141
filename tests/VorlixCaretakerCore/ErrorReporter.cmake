# The error reporter, fed through the real Logger from several threads.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(ErrorReporterTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ErrorReporterTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL unit
        TIMEOUT 120)
endif()
