# The relay worker on a thread of its own with the real relay agent and the
# device peer's reverse server (tests/peers/device_peer.py), inside the
# device-link namespace (tests/peers/in-device-netns) so that the
# reachability ping meets the test's own device link; skips where no
# namespace can be made.
rd_add_qtest(tst_RelayAgentWorker
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayAgentWorker.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceLinkSupport.h
    LIBS NavLinkCore RdTestSupport RdLogCapture PlatformFakes
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 240)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_RelayAgentWorker PROPERTIES SKIP_RETURN_CODE 77)
