# The HTTP request, the network access manager and the internet test.
rd_add_qtest(tst_ServerRequest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ServerRequest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL unit
    TIMEOUT 120)
if(TARGET VorlixCaretakerProxy)
    rd_add_qtest(CheckInternetRequestTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/CheckInternetRequestTest.cpp
        LIBS VorlixCaretakerProxy RdTestSupport
        LABEL unit
        TIMEOUT 120)
endif()
if(TARGET VorlixCaretakerProxy)
    rd_add_qtest(NetworkAccessManagerTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkAccessManagerTest.cpp
        LIBS VorlixCaretakerProxy RdTestSupport
        LABEL unit)
    rd_add_qtest(ProxyThroughSquidTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxyThroughSquidTest.cpp
        LIBS VorlixCaretakerProxy RdTestSupport
        LABEL integration
        TIMEOUT 180)
endif()
