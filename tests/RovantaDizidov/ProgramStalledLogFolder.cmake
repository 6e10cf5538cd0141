# The real program with its Logs folder on a FUSE folder whose writes stop
# answering or take seconds each (the stalling peer) in a mount namespace of
# the test's own: SIGTERM, the login manager's shutdown notice and an early
# exit still end it within 20 s, also with its report tool inside a write
# that does not return. On a folder whose renames stall (30 s, or for good)
# while a report moves into place, a second start is answered and SIGTERM
# ends it within 20 s. Skips without FUSE or the right to mount.
rd_add_qtest(tst_ProgramStalledLogFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramStalledLogFolder.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LIBS RdLoginManagerBus
    LABEL integration TIMEOUT 420)
add_dependencies(tst_ProgramStalledLogFolder RovantaDizidov rd_stalling_fs)
target_compile_definitions(tst_ProgramStalledLogFolder PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")
