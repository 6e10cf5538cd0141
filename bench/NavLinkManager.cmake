# The protocol-3/4 device manager: start to hello with the relay up, the
# time StopDevice blocks, one nav4 poll against curl on the same peer, and
# parsing, converting and merging 1000-job replies against xmllint (a timing
# harness). Uses the device peers' fixtures of the tests.
if(TARGET NavLinkTestSupport)
    rd_add_bench(NavLinkManagerBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/NavLinkManagerBench.cpp
        LIBS NavLinkManagerClasses NavLinkTestSupport RdTestSupport Qt5::Core Qt5::Network)
endif()
