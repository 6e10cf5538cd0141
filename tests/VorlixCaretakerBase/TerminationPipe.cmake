# A signal caught in signal context, carried to the main thread.
rd_add_qtest(tst_TerminationPipe
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TerminationPipe.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
