rd_add_qtest(tst_UnitController
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitController.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController PlatformFakes)
# The test volumes of tests/UnitDetection.
target_include_directories(tst_UnitController PRIVATE ${CMAKE_SOURCE_DIR}/tests/UnitDetection)

rd_add_qtest(tst_Subscribers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Subscribers.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController PlatformFakes)
# The test volumes of tests/UnitDetection.
target_include_directories(tst_Subscribers PRIVATE ${CMAKE_SOURCE_DIR}/tests/UnitDetection)

rd_add_qtest(tst_UnitControllerUdev
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnitControllerUdev.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController RdUmockdevBed PlatformFakes
    LABEL integration
    WRAPPER umockdev-wrapper)

# A network device announced before its interface, through libudev (umockdev)
# and rtnetlink (a veth link of the device-link namespace): the interface's
# arrival starts the device. Skips where no namespace can be made.
rd_add_qtest(tst_DeviceLinkArrival
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceLinkArrival.cpp ${CMAKE_CURRENT_LIST_DIR}/DetectionFixture.h
    LIBS UnitController RdUmockdevBed PlatformFakes
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-device-netns umockdev-wrapper)
# The wrapper exits 77 when the namespace cannot be set up and the test skipped.
set_tests_properties(tst_DeviceLinkArrival PROPERTIES SKIP_RETURN_CODE 77)
