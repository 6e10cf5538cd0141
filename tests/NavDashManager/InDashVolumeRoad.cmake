# One in-dash unit through the machine's own volume watcher (mountinfo): a
# card of four parts over 4 GiB on a tmpfs volume mounted in the test's own
# mount namespace, the device controller, core manager, real plug-in and
# bundled checker, to the identified card; and the checker's view of a card
# (ImagePartsView, built in) mounted where the watcher sees it, which must not
# become a volume. Skips without the right to mount or without /dev/fuse.
pkg_check_modules(RD_ROAD_FUSE3 REQUIRED IMPORTED_TARGET fuse3)
pkg_check_modules(RD_ROAD_EXT2FS REQUIRED IMPORTED_TARGET ext2fs com_err)
rd_add_qtest(tst_InDashVolumeRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_InDashVolumeRoad.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore/SessionHarness.h
            ${CMAKE_SOURCE_DIR}/Sources/NavDashManager/Checker/ImagePartsView.cpp
            ${CMAKE_SOURCE_DIR}/Sources/NavDashManager/Checker/ImagePartsView.h
    LIBS VorlixCaretakerCore VorlixCaretakerProxy NavUnitManager UnitController PlatformFakes
         RdRecordingDeviceManager RdLogCapture RdTestSupport VLFSTestSupport VLFS
         PkgConfig::RD_ROAD_FUSE3 PkgConfig::RD_ROAD_EXT2FS
    LABEL integration
    TIMEOUT 600)
target_include_directories(tst_InDashVolumeRoad PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerCore
    ${CMAKE_SOURCE_DIR}/tests/UnitController ${CMAKE_SOURCE_DIR}/Sources/NavDashManager
    ${CMAKE_SOURCE_DIR}/Sources/NavDashManager/Checker)
add_dependencies(tst_InDashVolumeRoad NavDashManager NavDashImageCheck ScriptedDevice564C ScriptedDevice5A01
    ScriptedDevice5A05 ScriptedDevice1000)
add_custom_command(TARGET tst_InDashVolumeRoad POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${RD_MACOS_DIR}/e2fsck" "${RD_TEST_BIN_DIR}/e2fsck")
