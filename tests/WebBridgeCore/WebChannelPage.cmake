# The channel with a real page in the web engine, over the engine's own
# channel transport and over a WebSocket (one engine for both).
rd_add_qtest(tst_WebChannelPage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebChannelPage.cpp ${CMAKE_CURRENT_LIST_DIR}/PageDriver.h
        ${CMAKE_CURRENT_LIST_DIR}/page/page.qrc
    LIBS WebBridgeCore RdWebChannelSupport RdLogCapture Qt5::WebEngineWidgets Qt5::WebChannel Qt5::WebSockets
    LABEL web TIMEOUT 300)
