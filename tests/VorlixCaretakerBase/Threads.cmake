# Registered threads.
rd_add_qtest(RegisteredThreadTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisteredThreadTest.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
