# One in-dash unit end to end: fake volume table, device controller, core
# manager, the real plug-in through the device factory, the bundled checker
# (linked into the test programs' folder, where the manager looks for it)
# and a real multi-part card.
rd_add_qtest(tst_InDashRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_InDashRoad.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore/SessionHarness.h
    LIBS VorlixCaretakerCore VorlixCaretakerProxy NavUnitManager UnitController PlatformFakes
         RdRecordingDeviceManager RdLogCapture RdTestSupport VLFSTestSupport
    LABEL integration)
target_include_directories(tst_InDashRoad PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore
    ${CMAKE_SOURCE_DIR}/tests/UnitController ${CMAKE_SOURCE_DIR}/Sources/NavDashManager)
add_dependencies(tst_InDashRoad NavDashManager NavDashImageCheck ScriptedDevice564C ScriptedDevice5A01
    ScriptedDevice5A05 ScriptedDevice1000)
add_custom_command(TARGET tst_InDashRoad POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${RD_MACOS_DIR}/e2fsck" "${RD_TEST_BIN_DIR}/e2fsck")
