# The in-memory HTTP response cache: the store, its buffer and the adapter
# that a network access manager uses.
rd_add_qtest(tst_HttpCache
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_HttpCache.cpp
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL unit)
