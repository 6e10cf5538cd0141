# The HTTP request, the network access manager and the internet test.
if(TARGET VorlixCaretakerProxy)
    rd_add_qtest(ServerRequestTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerRequestTest.cpp
        LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
        LABEL unit
        TIMEOUT 120)
endif()
rd_add_qtest(CheckInternetRequestTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CheckInternetRequestTest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit
    TIMEOUT 120)
rd_add_qtest(NetworkAccessManagerTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkAccessManagerTest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit)
rd_add_qtest(ProxyThroughSquidTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxyThroughSquidTest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 180)
