# The main web-view window, its pages, the cookie watcher and the pop-up
# window in the real web engine on local pages (one web engine).
rd_add_qtest(tst_RovantaWebViewDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RovantaWebViewDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/RovantaWebViewFixture.h
        ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL web TIMEOUT 300)
# Its page's certificate questions (the same window and fixture).
rd_add_qtest(tst_CertificateQuestion
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CertificateQuestion.cpp ${CMAKE_CURRENT_LIST_DIR}/RovantaWebViewFixture.h
        ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL web TIMEOUT 300)
# The fixture runs page scripts with the web tests' page driver.
foreach(test tst_RovantaWebViewDialog tst_CertificateQuestion)
    target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/WebBridgeCore)
endforeach()
