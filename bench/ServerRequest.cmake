# ServerRequest against a local nginx, compared with curl on the same server.
rd_add_bench(ServerRequestBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerRequestBench.cpp
    LIBS VorlixCaretakerProxy RdTestSupport Qt5::Core Qt5::Network)
