# A download killed at random moments and started again on the same folder:
# a small program downloads through the cache from a real nginx.
add_executable(CacheDownloadChild ${CMAKE_CURRENT_LIST_DIR}/CacheDownloadChild.cpp)
target_link_libraries(CacheDownloadChild PRIVATE rd_settings VorlixCaretakerProxy Qt5::Core Qt5::Network)
set_target_properties(CacheDownloadChild PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")

rd_add_qtest(tst_CacheCrashResume
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CacheCrashResume.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.h
            ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.h
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 240)
target_compile_definitions(tst_CacheCrashResume PRIVATE CACHE_DOWNLOAD_CHILD="$<TARGET_FILE:CacheDownloadChild>")
add_dependencies(tst_CacheCrashResume CacheDownloadChild)
