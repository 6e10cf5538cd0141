# The device relay against a local nginx, compared in the same run with curl
# (straight from nginx and through squid) and ab: 1 GiB on each road, 1 KiB
# requests per second, the 0x01-to-connected latency and the memory of idle
# links.
rd_add_bench(RelayBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayBench.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/RelayHarness.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/RelayHarness.h
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.h
    LIBS VorlixCaretakerProxy RdTestSupport Qt5::Core Qt5::Network Qt5::Test)
target_include_directories(RelayBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)
set_target_properties(RelayBench PROPERTIES AUTOMOC ON)
