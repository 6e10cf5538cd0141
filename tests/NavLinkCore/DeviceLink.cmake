# The device link: the reachability ping, the connector's link test and
# requests to a link-local device. They run inside a network namespace whose
# loopback carries the device's address (tests/peers/in-device-netns) and
# skip where no namespace can be made.
rd_add_qtest(tst_DeviceLink
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceLink.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceLinkSupport.h
    LIBS NavLinkTestSupport NavLinkCore PlatformFakes
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 180)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_DeviceLink PROPERTIES SKIP_RETURN_CODE 77)
