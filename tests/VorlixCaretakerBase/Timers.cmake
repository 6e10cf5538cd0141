# Registered timers.
rd_add_qtest(tst_RegisteredTimer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RegisteredTimer.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
