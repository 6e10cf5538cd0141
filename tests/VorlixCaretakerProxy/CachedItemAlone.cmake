# One cached item on a host of the test's own, against the local test server.
rd_add_qtest(tst_CachedItemAlone
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CachedItemAlone.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.h
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit)
