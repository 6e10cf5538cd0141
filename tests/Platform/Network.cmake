rd_add_qtest(tst_NetlinkNetworkConfiguration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetlinkNetworkConfiguration.cpp
    LIBS Platform
    LABEL integration)
# Where no usable namespace can be made the whole test skips from
# initTestCase, and CTest reports it as skipped.
set_tests_properties(tst_NetlinkNetworkConfiguration PROPERTIES
    SKIP_REGULAR_EXPRESSION "SKIP   : tst_NetlinkNetworkConfiguration::initTestCase\\(\\)")
