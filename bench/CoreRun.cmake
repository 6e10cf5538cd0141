# The core manager at run time against its peers: start to ready with a
# 500 KB feed from nginx (curl), the idle process after Start (a bare event
# loop with two timers) and the sleep's hold of the login manager's delay
# lock (the bare signal on a private bus).
rd_add_bench(bench_CoreRun
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreRunBench.cpp
    LIBS VorlixCaretakerCore Platform PlatformFakes RdTestSupport Qt5::Core Qt5::Network Qt5::DBus Qt5::Test)
target_include_directories(bench_CoreRun PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
    ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore)
