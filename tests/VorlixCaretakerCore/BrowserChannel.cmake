# The browser channel: frames and connections, the server, the messages, the
# port probe. Pages are in-process sockets on 127.0.0.1; the outside page,
# curl and another user's client are in BrowserPage.cmake.
set(_rd_page_support ${CMAKE_CURRENT_LIST_DIR}/PageTestSupport.h)

rd_add_qtest(tst_FlashDizidovion
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FlashDizidovion.cpp ${_rd_page_support}
    LIBS VorlixCaretakerCore RdLogCapture
    LABEL unit)

rd_add_qtest(tst_FlashServer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FlashServer.cpp ${_rd_page_support}
    LIBS VorlixCaretakerCore PlatformFakes RdLogCapture
    LABEL unit)

rd_add_qtest(tst_FlashChannel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FlashChannel.cpp ${_rd_page_support}
            ${CMAKE_CURRENT_LIST_DIR}/RecordingCoreManager.h
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture RdHostileXml
    LABEL unit)

rd_add_qtest(tst_TestPort
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TestPort.cpp
    LIBS VorlixCaretakerCore RdTestSupport
    LABEL unit)
