# What https requests trust, for ServerRequest and the download cache alike.
rd_add_qtest(tst_TlsTrust
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TlsTrust.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.h
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit
    TIMEOUT 120)
