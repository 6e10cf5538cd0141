# The core manager's device session: application states and their
# derivation, device arrival and wiring, hello, trigger, install outcome,
# device state, device name and the last connected device.
set(RD_SESSION_TEST_LIBS VorlixCaretakerCore VorlixCaretakerProxy NavUnitManager RdRecordingDeviceManager
    RdLogCapture RdTestSupport RdHostileXml)
set(RD_SESSION_PLUGINS ScriptedDevice564C ScriptedDevice5A01 ScriptedDevice5A05 ScriptedDevice1000)

foreach(name States Device Install DeviceState DeviceName)
    rd_add_qtest(tst_CaretakerManager${name}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManager${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/SessionHarness.h
        LIBS ${RD_SESSION_TEST_LIBS}
        LABEL unit)
    target_include_directories(tst_CaretakerManager${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    add_dependencies(tst_CaretakerManager${name} ${RD_SESSION_PLUGINS})
endforeach()

# The road with the device controller over the fake USB bus and the real
# download cache at a local server.
rd_add_qtest(tst_CaretakerManagerSessionRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerSessionRoad.cpp ${CMAKE_CURRENT_LIST_DIR}/SessionHarness.h
    LIBS ${RD_SESSION_TEST_LIBS} UnitController PlatformFakes
    LABEL integration)
target_include_directories(tst_CaretakerManagerSessionRoad PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_SOURCE_DIR}/tests/UnitController)
add_dependencies(tst_CaretakerManagerSessionRoad ${RD_SESSION_PLUGINS})
