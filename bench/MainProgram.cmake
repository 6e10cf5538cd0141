# The main program's event guard against the framework's own delivery.
rd_add_bench(MainProgramBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainProgramBench.cpp
    LIBS RovantaDizidovParts Qt5::Widgets)

# The peer of bench/program_start.py: one tray icon and nothing else.
add_executable(MinimalTrayProgram ${CMAKE_CURRENT_LIST_DIR}/MinimalTrayProgram.cpp)
target_link_libraries(MinimalTrayProgram PRIVATE rd_settings Qt5::Widgets)
set_target_properties(MinimalTrayProgram PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")

# The peer of bench/first_window_start.py: one dialog and nothing else.
add_executable(MinimalDialogProgram ${CMAKE_CURRENT_LIST_DIR}/MinimalDialogProgram.cpp)
target_link_libraries(MinimalDialogProgram PRIVATE rd_settings Qt5::Widgets)
set_target_properties(MinimalDialogProgram PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
