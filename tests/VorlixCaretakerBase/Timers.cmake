# Registered timers.
rd_add_qtest(RegisteredTimerTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisteredTimerTest.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
