# The web-UI plug-in's local servers (harnesses that print a table): the HTTP
# file server against nginx and a bare QTcpServer (ab, curl), and the
# web-socket hub against a bare QWebSocketServer relay.
add_executable(LocalFileServerBench ${CMAKE_CURRENT_LIST_DIR}/LocalFileServerBench.cpp)
target_link_libraries(LocalFileServerBench PRIVATE rd_settings WebViewShellClasses RdTestSupport Qt5::Network)
set_target_properties(LocalFileServerBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
add_executable(WebSocketHubBench ${CMAKE_CURRENT_LIST_DIR}/WebSocketHubBench.cpp)
target_link_libraries(WebSocketHubBench PRIVATE rd_settings WebViewShellClasses Qt5::WebSockets)
set_target_properties(WebSocketHubBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
