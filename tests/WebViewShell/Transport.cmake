# The web-channel transport over web sockets with real QWebSocket clients on
# 127.0.0.1; the peer owner played by the fake where another user is needed.
if(NOT TARGET WebViewShellClasses)
    return()
endif()
rd_add_qtest(tst_WebChannelTransport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebChannelTransport.cpp
    LIBS WebViewShellClasses PlatformSocketsFake RdLogCapture
    LABEL unit)
