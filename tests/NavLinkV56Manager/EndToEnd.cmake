# Both managers end to end inside the device-link namespace
# (tests/peers/in-device-netns): the device's web server and reverse server at
# 169.254.255.1, the relay worker with the real relay agent. Skips where no
# namespace can be made.
rd_add_qtest(tst_NavLinkV56EndToEnd
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkV56EndToEnd.cpp ${CMAKE_CURRENT_LIST_DIR}/V56Driver.h
    LIBS NavLinkV5ManagerClasses NavLinkV6ManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 180)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_NavLinkV56EndToEnd PROPERTIES SKIP_RETURN_CODE 77)
