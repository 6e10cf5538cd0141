# Logger, log writer and rotation.
rd_add_qtest(LoggerTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LogTestSupport.h
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(LogWriterTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogWriterTest.cpp
    LIBS VorlixCaretakerBase PlatformFakes
    LABEL unit TIMEOUT 60)
rd_add_qtest(LoggerProcessTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerProcessTest.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(LogRedactionTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogRedactionTest.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(LogMacrosTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogMacrosTest.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
