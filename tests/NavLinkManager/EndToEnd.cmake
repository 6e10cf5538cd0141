# The manager end to end inside the device-link namespace
# (tests/peers/in-device-netns): the device's web server and reverse server at
# 169.254.255.1, the real download cache filled from nginx, and the device
# fetching its package through the relay after the trigger. Skips where no
# namespace can be made, or without nginx.
rd_add_qtest(tst_NavLinkEndToEnd
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkEndToEnd.cpp ${CMAKE_CURRENT_LIST_DIR}/ManagerDriver.h
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.h
    LIBS NavLinkManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 240)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_NavLinkEndToEnd PROPERTIES SKIP_RETURN_CODE 77)
target_include_directories(tst_NavLinkEndToEnd PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)

# A new device's first connection through the core manager, started as the
# program starts it, with the real device manager and relay inside the
# device-link namespace and the maker's services on its loopback: the
# device's early job-list peek answered 204, the application told, its own
# peek, the package cached, the trigger, and the device's job list and
# package through the relay. Skips where no namespace can be made.
rd_add_qtest(tst_FirstConnectionRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FirstConnectionRoad.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore/FeedTestSupport.h
    LIBS NavLinkManagerClasses VorlixCaretakerCore NavLinkTestSupport RdRecordingDeviceManager RdTestSupport
         RdLogCapture PlatformFakes
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 240)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_FirstConnectionRoad PROPERTIES SKIP_RETURN_CODE 77)
target_include_directories(tst_FirstConnectionRoad PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore)

# A protocol-3 device that stops answering its progress while its job status
# is still answered, through the core manager started as the program starts
# it and the real device manager inside the device-link namespace: declared
# unresponsive once, however often it is reported, and back when it answers
# again. Skips where no namespace can be made.
rd_add_qtest(tst_UnresponsiveDeviceRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnresponsiveDeviceRoad.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore/FeedTestSupport.h
    LIBS NavLinkManagerClasses VorlixCaretakerCore NavLinkTestSupport RdRecordingDeviceManager RdTestSupport
         RdLogCapture PlatformFakes
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
    TIMEOUT 240)
set_tests_properties(tst_UnresponsiveDeviceRoad PROPERTIES SKIP_RETURN_CODE 77)
target_include_directories(tst_UnresponsiveDeviceRoad PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore)
