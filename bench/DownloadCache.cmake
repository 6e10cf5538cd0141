# The download cache against a local nginx: a 1 GiB package of random content
# through a fresh cache process against curl -o (whole-process CPU, page
# faults, peak memory), the peak memory with 200 MB chunks while stress-ng
# loads the cores, whole-file validation against md5sum, and item lookup
# among 10,000 items.
rd_add_bench(DownloadCacheBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadCacheBench.cpp
    LIBS VorlixCaretakerProxy RdTestSupport Qt5::Core Qt5::Network)
