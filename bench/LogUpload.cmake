# The log upload: zipping 300 MiB of logs off and on the calling thread
# against zip -6 (time, stall of the calling thread, peak memory), and the
# upload to the blob storage emulator against curl -T.
rd_add_bench(LogUploadBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogUploadBench.cpp
    LIBS RovantaDizidovParts RdTestSupport Qt5::Core Qt5::Network Qt5::Concurrent)

# How far the packed Log.txt lags behind the program (a harness, see
# LogUploadLagBench.cpp).
add_executable(LogUploadLagBench ${CMAKE_CURRENT_LIST_DIR}/LogUploadLagBench.cpp)
target_link_libraries(LogUploadLagBench PRIVATE rd_settings RovantaDizidovParts Qt5::Core Qt5::Concurrent
    QuaZip::QuaZip Threads::Threads)
set_target_properties(LogUploadLagBench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_BENCH_BIN_DIR}")
