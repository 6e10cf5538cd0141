# The web-channel transport over web sockets with real QWebSocket clients on
# 127.0.0.1; the peer owner played by the fake where another user is needed.
rd_add_qtest(tst_WebChannelTransport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebChannelTransport.cpp
    LIBS WebViewShellClasses PlatformFakes RdLogCapture
    LABEL unit)
