# The in-memory HTTP response cache: the store, its buffer and the adapter
# that a network access manager uses.
rd_add_qtest(HttpCacheTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpCacheTest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL unit)
