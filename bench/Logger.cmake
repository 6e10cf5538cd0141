# The Logger against spdlog's asynchronous file logger.
find_package(spdlog REQUIRED)
rd_add_bench(LoggerBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerBench.cpp
    LIBS VorlixCaretakerBase Qt5::Core spdlog::spdlog Threads::Threads)

# The log folder's peak size while the Logger writes at 30 and 150 MB/s, and
# into a folder that refuses renames (a harness, see LogFolderBench.cpp).
add_executable(LogFolderBench ${CMAKE_CURRENT_LIST_DIR}/LogFolderBench.cpp)
target_link_libraries(LogFolderBench PRIVATE rd_settings VorlixCaretakerBase Qt5::Core Threads::Threads)
set_target_properties(LogFolderBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")

# Resident memory while the log folder stalls (a FUSE folder whose writes
# wait, the tests' peer stalling_fs; a harness, see LogStallBench.cpp).
add_executable(LogStallBench ${CMAKE_CURRENT_LIST_DIR}/LogStallBench.cpp)
target_link_libraries(LogStallBench PRIVATE rd_settings VorlixCaretakerBase Qt5::Core Threads::Threads)
set_target_properties(LogStallBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
if(TARGET rd_stalling_fs)
    target_compile_definitions(LogStallBench PRIVATE RD_STALLING_FS="$<TARGET_FILE:rd_stalling_fs>")
    add_dependencies(LogStallBench rd_stalling_fs)
endif()
