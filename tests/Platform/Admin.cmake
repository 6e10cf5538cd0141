# In a private root, where the real pkexec meets polkitd on a private system
# bus (tests/peers/in-private-root).
rd_add_qtest(tst_PkexecAdminRunner
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PkexecAdminRunner.cpp
    LIBS Platform RdLoginManagerBus RdTestSupport Qt5::DBus
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)

# The runner as an ordinary user calls it (AdminRunnerCaller, started with
# setpriv), with the set-user-ID pkexec stand-in (tests/peers/fake_pkexec.c,
# built with the updater's tests), /proc as the machine mounts it or with
# hidepid=2 in a mount namespace of the caller's.
add_executable(AdminRunnerCaller ${CMAKE_CURRENT_LIST_DIR}/AdminRunnerCaller.cpp)
target_link_libraries(AdminRunnerCaller PRIVATE rd_settings Platform Qt5::Core)
set_target_properties(AdminRunnerCaller PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}"
    BUILD_RPATH "${RD_FRAMEWORKS_DIR}")
target_compile_definitions(tst_PkexecAdminRunner PRIVATE
    RD_ADMIN_RUNNER_CALLER="$<TARGET_FILE:AdminRunnerCaller>"
    RD_FAKE_PKEXEC="$<TARGET_FILE:rd_fake_pkexec>")
add_dependencies(tst_PkexecAdminRunner AdminRunnerCaller rd_fake_pkexec)
