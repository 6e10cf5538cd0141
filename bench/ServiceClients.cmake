# The service clients against their peers: a bare XML reader, a bare
# network access manager, curl, and the answer time alone.
rd_add_bench(ServiceClientsBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceClientsBench.cpp
    LIBS VorlixCaretakerCore RdTestSupport Qt5::Core Qt5::Network)
