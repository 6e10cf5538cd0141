# The service clients together: the feed fetched from nginx as the core
# manager fetches it, and every client run from it.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(ServiceClientsTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceClientsTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL integration
        TIMEOUT 180)
endif()
