# Hostile and unresponsive devices against the protocol-3/4 device manager,
# with every delay scaled by 1/10: requests, bytes read and unresponsive
# reports per scenario, the times of the polls after a report, and how long
# a trickled hello and goodbye take (the device peer of the tests).
if(TARGET NavLinkTestSupport)
    rd_add_bench(HostileDeviceBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostileDeviceBench.cpp
        LIBS NavLinkManagerClasses NavLinkTestSupport RdTestSupport Qt5::Core Qt5::Network Qt5::Test)
    target_include_directories(HostileDeviceBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/NavLinkManager)
endif()
