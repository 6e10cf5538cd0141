# The real program next to a file system that stops answering (the stalling
# FUSE peer, as a share and as a device's file system on a loop device) in a mount
# namespace of the test's own, under a tray host on a private session bus and
# an X server of its own: the tray keeps answering, a card volume is reported,
# and SIGTERM ends the program at once. Skips without FUSE or the right to
# mount (the device row without a loop device).
rd_add_qtest(tst_ProgramStalledMount
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramStalledMount.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LIBS RdTestSupport Qt5::DBus
    LABEL web TIMEOUT 300
    WRAPPER dbus-run-session --)
add_dependencies(tst_ProgramStalledMount RovantaDizidov rd_stalling_fs)
target_compile_definitions(tst_ProgramStalledMount PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")
