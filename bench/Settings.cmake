# The preferences window's open time against a bare QDialog with the same
# widgets, and emptying a download folder of 10,000 cache files against
# rm -rf (a harness: run it under xvfb-run with QT_QPA_PLATFORM=xcb, see
# SettingsBench.cpp).
add_executable(SettingsBench ${CMAKE_CURRENT_LIST_DIR}/SettingsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.h)
target_link_libraries(SettingsBench PRIVATE rd_settings RovantaDizidovParts PlatformFakes Qt5::Widgets)
set_target_properties(SettingsBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
