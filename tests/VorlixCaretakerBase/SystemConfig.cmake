# System configuration: folders, files, facts, start at log-in, reports.
# Prints what SystemConfig answers in a process of its own; the tests
# copy it into made-up application folders.
add_executable(SystemConfigProbe ${CMAKE_CURRENT_LIST_DIR}/SystemConfigProbe.cpp)
target_link_libraries(SystemConfigProbe PRIVATE rd_settings VorlixCaretakerBase PlatformFakes Qt5::Core)
set_target_properties(SystemConfigProbe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")

rd_add_qtest(tst_SystemConfig
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SystemConfig.cpp
    LIBS VorlixCaretakerBase PlatformFakes RdLogCapture
    LABEL unit)
target_compile_definitions(tst_SystemConfig PRIVATE
    SYSTEMCONFIG_PROBE="$<TARGET_FILE:SystemConfigProbe>")
add_dependencies(tst_SystemConfig SystemConfigProbe)

rd_add_qtest(tst_UserTempFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UserTempFolder.cpp
    LIBS VorlixCaretakerBase
    LABEL unit)

# How a report tool's run ends: the report, the partial file and the line
# logged, each made by the tool's own process.
rd_add_qtest(tst_ReportTools
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ReportTools.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit)

# The report tools on a Logs folder whose writes do not return (a FUSE
# folder, the peer rd_stalling_fs of tests/peers, in a mount namespace of the
# test's own): a tool ended inside its write never holds the main thread.
# Skips without /dev/fuse or the right to mount.
rd_add_qtest(tst_ReportToolsStalledFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ReportToolsStalledFolder.cpp
    LIBS VorlixCaretakerBase RdTestSupport RdLogCapture
    LABEL integration TIMEOUT 120)
add_dependencies(tst_ReportToolsStalledFolder rd_stalling_fs)
