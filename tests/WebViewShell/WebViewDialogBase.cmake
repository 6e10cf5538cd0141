# The web-view window base without a web engine (widgets offscreen): geometry,
# page timer, HEAD probe against TestHttpServer, render failures, screens and
# the update-kind table, the authentication prompt over the fake keychain.
rd_add_qtest(tst_BaseWebViewDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_BaseWebViewDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL gui TIMEOUT 120)
