# Pages opened in the system browser through the main window's browser
# threads against a plain QDesktopServices::openUrl loop (a harness: run it
# under xvfb-run with QT_QPA_PLATFORM=xcb, see LinksBench.cpp).
add_executable(LinksBench ${CMAKE_CURRENT_LIST_DIR}/LinksBench.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.h)
target_link_libraries(LinksBench PRIVATE rd_settings RovantaDizidovParts PlatformFakes RdTestSupport Qt5::Widgets)
set_target_properties(LinksBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
