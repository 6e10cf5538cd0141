# The download cache against a local nginx: a 1 GiB package through the cache
# against curl -o, whole-file validation against md5sum, peak memory with
# 200 MB chunks, and item lookup among 10,000 items.
rd_add_bench(DownloadCacheBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadCacheBench.cpp
    LIBS VorlixCaretakerProxy RdTestSupport Qt5::Core Qt5::Network)
