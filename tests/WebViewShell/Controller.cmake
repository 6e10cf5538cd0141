# The controller without a web-view window (relays, message screens, local
# servers, the test-port rule) under the offscreen platform; with the window
# and the real plug-in file under xvfb.
rd_add_qtest(tst_WebViewShellController
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebViewShellController.cpp ${CMAKE_CURRENT_LIST_DIR}/ControllerTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL gui)
# The controller with its web-view window on local pages (one web engine).
rd_add_qtest(tst_WebViewShellWindow
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebViewShellWindow.cpp ${CMAKE_CURRENT_LIST_DIR}/ControllerTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport RdLogCapture RdErrorReports
    LABEL web TIMEOUT 300)
# The image the web view's form names as its window icon, which is the
# program's resource (its tray image): an image of the test's own.
rd_add_artwork(tst_WebViewShellWindow NAME FormIconStandIn PREFIX /images IMAGES icons/default.png Globe.svg 22x22)
