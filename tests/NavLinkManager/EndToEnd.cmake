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

# A device's road through the core manager, started as the program starts
# it, with the real device manager and relay inside the device-link
# namespace and the maker's services on its loopback (ProgramRoad.h,
# RoadTestCase.h). Skips where no namespace can be made: the wrapper then
# exits 77.
function(rd_add_road_test name)
    rd_add_qtest(${name}
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ProgramRoad.h
                ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RoadTestCase.h ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RoadServices.h
                ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore/FeedTestSupport.h
        LIBS NavLinkManagerClasses VorlixCaretakerCore NavLinkTestSupport RdRecordingDeviceManager RdTestSupport
             RdLogCapture PlatformFakes
        LABEL integration
        WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns
        TIMEOUT 240)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore)
endfunction()

# A new device's first connection: the device's early job-list peek
# answered 204, the application told, its own peek, the package cached, the
# trigger, and the device's job list and package through the relay.
rd_add_road_test(tst_FirstConnectionRoad)

# A protocol-3 device that stops answering its progress while its job status
# is still answered: declared unresponsive once, however often it is
# reported, and back when it answers again. A declared device whose address
# lease is renewed: back on its next accepted hello. A device silent while
# its package is cached from a slow peer: installs once it answers again,
# with no step from the user.
rd_add_road_test(tst_UnresponsiveDeviceRoad)
