# The HTTP request, the network access manager and the internet test.
rd_add_qtest(tst_ServerRequest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ServerRequest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL unit
    TIMEOUT 120)
rd_add_qtest(tst_CheckInternetRequest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CheckInternetRequest.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit
    TIMEOUT 120)
rd_add_qtest(tst_NetworkAccessManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetworkAccessManager.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit)
rd_add_qtest(tst_ProxyThroughSquid
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyThroughSquid.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 180)
