# The web-view window base without a web engine (widgets offscreen): geometry,
# page timer, HEAD probe against TestHttpServer, render failures, screens and
# the update-kind table, the authentication prompt over the fake keychain.
rd_add_qtest(tst_BaseWebViewDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_BaseWebViewDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL gui TIMEOUT 120)

# The render-failure report on a Logs folder whose opens and reads do not
# answer (the stalling FUSE peer, in a mount namespace of the test's own):
# the window's thread goes on, and the error line comes once the folder
# answers, its bound has passed or the program ends. Skips without
# /dev/fuse or the right to mount.
rd_add_qtest(tst_RenderFailureStalledLogs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RenderFailureStalledLogs.cpp ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL integration TIMEOUT 180)
add_dependencies(tst_RenderFailureStalledLogs rd_stalling_fs)
