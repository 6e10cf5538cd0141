# The real plug-in file from the application folder, loaded by a test host
# as the UI facade factory loads it.
rd_add_qtest(tst_WebUiPlugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WebUiPlugin.cpp
    LIBS UiFacade WebBridgeCore VorlixCaretakerBase RdTestSupport RdLogCapture Qt5::WebEngineWidgets
    LABEL web TIMEOUT 300)
target_compile_definitions(tst_WebUiPlugin PRIVATE
    RD_WEBUI_PLUGIN="$<TARGET_FILE:WebViewShell>")
add_dependencies(tst_WebUiPlugin WebViewShell)
