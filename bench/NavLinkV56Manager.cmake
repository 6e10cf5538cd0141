# The protocol-5 and protocol-6 device managers beside the protocol-3/4
# manager, in one run: start to hello with the relay up and the time
# StopDevice blocks (a timing harness). Uses the device peers' fixtures of
# the tests.
if(TARGET NavLinkTestSupport)
    rd_add_bench(NavLinkV56ManagerBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/NavLinkV56ManagerBench.cpp
        LIBS NavLinkManagerClasses NavLinkV5ManagerClasses NavLinkV6ManagerClasses NavLinkTestSupport RdTestSupport
             Qt5::Core Qt5::Network)
endif()
