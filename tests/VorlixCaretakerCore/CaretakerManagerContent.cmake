# The core manager's content checks, downloads and cache control against a
# local service (TestHttpServer) and a real download cache.
set(_rd_cache_setup
    ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.cpp
    ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.h
    ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.h)

rd_add_qtest(tst_CaretakerManagerContent
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerContent.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerContent.h
        ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerContentHostile.cpp ${_rd_cache_setup}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture RdHostileXml
    LABEL unit
    TIMEOUT 240)
target_include_directories(tst_CaretakerManagerContent PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)
