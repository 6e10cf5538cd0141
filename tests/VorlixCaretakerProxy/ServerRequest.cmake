# The HTTP request, the network access manager and the internet test.
if(TARGET VorlixCaretakerProxy)
    rd_add_qtest(ServerRequestTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerRequestTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LogCapture.h
        LIBS VorlixCaretakerProxy RdTestSupport
        LABEL unit
        TIMEOUT 120)
endif()
