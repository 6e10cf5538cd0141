# The channel's own work per message (Google Benchmark), and round trips
# timed in a real page over both transports against a bare WebSocket echo
# (a harness: run it under xvfb-run, see WebChannelPageBench.cpp).
rd_add_bench(WebChannelBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebChannelBench.cpp
    LIBS WebBridgeCore Qt5::Core)
add_executable(WebChannelPageBench ${CMAKE_CURRENT_LIST_DIR}/WebChannelPageBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/WebBridgeCore/page/page.qrc)
target_include_directories(WebChannelPageBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/WebBridgeCore)
target_link_libraries(WebChannelPageBench PRIVATE rd_settings WebBridgeCore RdWebChannelSupport
    Qt5::WebEngineWidgets Qt5::WebChannel Qt5::WebSockets)
set_target_properties(WebChannelPageBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
