# The service clients together: the feed fetched from nginx as the core
# manager fetches it, and every client run from it.
rd_add_qtest(tst_ServiceClients
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ServiceClients.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
