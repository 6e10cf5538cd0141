# A new user's first device with the real program started on a fresh HOME:
# the USB device on the umockdev test bed, the device's link and the
# services' address in the device-link namespace (tests/peers/in-device-netns),
# the device played by its web and reverse servers, the page in the program's
# web view signing in through the web channel, up to the device's jobs done.
# Skips where no namespace or link can be made.
rd_add_qtest(tst_ProgramFirstDevice
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramFirstDevice.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
            ${CMAKE_SOURCE_DIR}/tests/NavLinkManager/RoadServices.h
    LIBS NavLinkTestSupport RdTestSupport RdUmockdevBed Qt5::WebChannel
    LABEL web TIMEOUT 300
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns umockdev-wrapper)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_ProgramFirstDevice PROPERTIES SKIP_RETURN_CODE 77)
target_include_directories(tst_ProgramFirstDevice PRIVATE ${CMAKE_SOURCE_DIR}/tests/NavLinkManager)
target_compile_definitions(tst_ProgramFirstDevice PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")
add_dependencies(tst_ProgramFirstDevice RovantaDizidov WebViewShell NavLinkManager NavLinkV5Manager NavLinkV6Manager
                 NavDashManager)
