# The web UI as the main window drives it, with the test UI plug-in as the
# controller.
rd_add_qtest(tst_MainWindowWebUi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowWebUi.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport
    LABEL gui TIMEOUT 120)
target_compile_definitions(tst_MainWindowWebUi PRIVATE RD_TEST_UI_PLUGIN="${RD_TEST_UI_PLUGIN}")
add_dependencies(tst_MainWindowWebUi TestUiFacadeProducer)
# The same window with the real web-UI plug-in file, its web view on a
# local page, under xvfb.
rd_add_qtest(tst_MainWindowWebView
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowWebView.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport Qt5::WebEngineWidgets
    LABEL web TIMEOUT 300)
target_compile_definitions(tst_MainWindowWebView PRIVATE RD_WEBUI_PLUGIN="$<TARGET_FILE:WebViewShell>")
add_dependencies(tst_MainWindowWebView WebViewShell)
