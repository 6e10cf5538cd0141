# The main web-view window against a bare web view (first contentful paint,
# resident memory of the process and its engine processes) and the cookie
# watcher's bookkeeping (a harness: run it under xvfb-run, see
# WebViewsBench.cpp).
add_executable(WebViewsBench ${CMAKE_CURRENT_LIST_DIR}/WebViewsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.h)
target_link_libraries(WebViewsBench PRIVATE rd_settings WebViewShellClasses PlatformFakes RdTestSupport
    Qt5::WebEngineWidgets)
set_target_properties(WebViewsBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
