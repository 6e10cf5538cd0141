# The local web-socket hub, its self-test client and the HTTP file server,
# with real web-socket and TCP clients on 127.0.0.1.
rd_add_qtest(tst_WebSocketHub
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebSocketHub.cpp ${CMAKE_CURRENT_LIST_DIR}/StalledClient.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL unit)
rd_add_qtest(tst_HttpLocalFileServer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_HttpLocalFileServer.cpp ${CMAKE_CURRENT_LIST_DIR}/FileServerFixture.h
    LIBS WebViewShellClasses RdLogCapture
    LABEL unit)
# Outside clients: curl against the file server, and a raw web-socket
# handshake from another user and from a foreign origin (tests/peers).
rd_add_qtest(tst_LocalServersOutside
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LocalServersOutside.cpp ${CMAKE_CURRENT_LIST_DIR}/FileServerFixture.h
    LIBS WebViewShellClasses RdTestSupport RdLogCapture
    LABEL integration)
target_compile_definitions(tst_LocalServersOutside PRIVATE
    RD_WS_PEER="${CMAKE_SOURCE_DIR}/tests/peers/ws_client.py")
