# The core manager's content checks and self-update against their peers: a
# bare XML reader, unzip and sha256sum, a bare timer.
rd_add_bench(ContentChecksBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentChecksBench.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdRecordingDeviceManager Qt5::Core Qt5::Network)
target_include_directories(ContentChecksBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
