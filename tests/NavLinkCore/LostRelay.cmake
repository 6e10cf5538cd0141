# A device reported unresponsive whose relay's control link closes, with the
# managers of protocols 3/4 and 5 and the real relay agent, inside the
# device-link namespace (tests/peers/in-device-netns), so that the relay
# worker's reachability ping meets the device's web server at
# 169.254.255.1:80. Skips where no namespace can be made.
rd_add_qtest(tst_LostRelay
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LostRelay.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceLinkSupport.h
    LIBS NavLinkManagerClasses NavLinkV5ManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 180)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_LostRelay PROPERTIES SKIP_RETURN_CODE 77)
