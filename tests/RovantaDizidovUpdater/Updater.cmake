# The updater: its progress dialog, the installer run (a stand-in pkexec,
# scripted runners), its window over whole runs, the program itself, and one
# real Debian package installed through the real administrator runner and
# package installer (in a private root: tests/peers/in-private-root).
# The progress dialog on an X server: its window laid out as on a desktop.
rd_add_qtest(tst_UpdaterProgressDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterProgressDialog.cpp
    LIBS RovantaDizidovUpdaterParts
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")

# A runtime folder on FUSE is the stalling FUSE file system
# (tests/peers/stalling_fs.c), answering.
rd_add_qtest(tst_UpdaterInstaller
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstaller.cpp
    LIBS RovantaDizidovUpdaterParts PlatformFakes RdLogCapture RdTestSupport)
add_dependencies(tst_UpdaterInstaller rd_stalling_fs)

rd_add_qtest(tst_UpdaterWindow
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterWindow.cpp
    LIBS RovantaDizidovUpdaterParts RdLogCapture
    LABEL gui)

rd_add_qtest(tst_UpdaterProgram
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterProgram.cpp
    LIBS RovantaDizidovUpdaterParts
    LABEL integration)
add_dependencies(tst_UpdaterProgram RovantaDizidovUpdater)

rd_add_qtest(tst_UpdaterDebianPackage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterDebianPackage.cpp
    LIBS RovantaDizidovUpdaterParts
    LABEL integration
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
add_dependencies(tst_UpdaterDebianPackage PackageInstaller)

rd_add_qtest(tst_UpdaterResourceNames
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterResourceNames.cpp
    LIBS RovantaDizidovUpdaterParts RdResourceNames
    LABEL gui)
