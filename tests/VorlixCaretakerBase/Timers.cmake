# Registered timers.
rd_add_qtest(RegisteredTimerTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisteredTimerTest.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
