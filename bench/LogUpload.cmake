# The log upload: zipping 300 MiB of logs off and on the calling thread
# against zip -6 (time, stall of the calling thread, peak memory), and the
# upload to the blob storage emulator against curl -T.
rd_add_bench(LogUploadBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogUploadBench.cpp
    LIBS RovantaDizidovParts RdTestSupport Qt5::Core Qt5::Network Qt5::Concurrent)
