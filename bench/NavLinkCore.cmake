# The device connector's hello and trigger round trips against the scripted
# device peer, compared with curl on the same peer (a timing harness).
rd_add_bench(DeviceConnectorBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceConnectorBench.cpp
    LIBS NavLinkCore RdTestSupport Qt5::Core Qt5::Network)
