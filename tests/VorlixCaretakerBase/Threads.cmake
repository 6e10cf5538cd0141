# Registered threads.
rd_add_qtest(tst_RegisteredThread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RegisteredThread.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)
