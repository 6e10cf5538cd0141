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
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstaller.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstaller.h
            ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstallerWaits.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstallerLog.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterInstallerNote.cpp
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

# The road of an update whose old program was stopped (SIGSTOP) when the
# updater came: the updater installs, starts the installed program, which
# waits for the old one's end and then runs at the new version. The real
# program (a copy in a made-up application folder), the updater's window
# with a scripted administrator runner.
rd_add_qtest(tst_UpdaterReplacesStoppedProgram
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterReplacesStoppedProgram.cpp
            ${CMAKE_SOURCE_DIR}/tests/RovantaDizidov/ProgramInstallation.h
    LIBS RovantaDizidovUpdaterParts RdLogCapture
    LABEL integration TIMEOUT 180)
target_include_directories(tst_UpdaterReplacesStoppedProgram PRIVATE ${CMAKE_SOURCE_DIR}/tests/RovantaDizidov)
add_dependencies(tst_UpdaterReplacesStoppedProgram RovantaDizidov)
target_compile_definitions(tst_UpdaterReplacesStoppedProgram PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# Another local user who changes the package on its way to root: the updater
# of this build run as an ordinary user from an installed application folder,
# the package installer of this build through the set-user-ID pkexec
# stand-in (UpdateRoad.cmake), in a private root (tests/peers/in-private-root)
# on an X server of its own.
rd_add_qtest(tst_UpdaterOtherUsers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterOtherUsers.cpp
    LABEL integration
    TIMEOUT 600
    WRAPPER xvfb-run -a ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
target_compile_definitions(tst_UpdaterOtherUsers PRIVATE
    RD_INSTALLED_CONTENTS="${RD_INSTALL_CONTENTS_DIR}"
    RD_FAKE_PKEXEC="$<TARGET_FILE:rd_fake_pkexec>")
add_dependencies(tst_UpdaterOtherUsers RovantaDizidovUpdater PackageInstaller rd_fake_pkexec)

# The program's start, as far as an update whose updater was stopped goes
# (StoppedUpdateClient.cpp), for tst_UpdaterStops: beside the tests, whose
# folder holds the program's runner.
add_executable(StoppedUpdateClient ${CMAKE_CURRENT_LIST_DIR}/StoppedUpdateClient.cpp)
target_link_libraries(StoppedUpdateClient PRIVATE rd_settings VorlixCaretakerCore Qt5::Core)
set_target_properties(StoppedUpdateClient PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}"
    BUILD_RPATH "${RD_FRAMEWORKS_DIR}")
target_include_directories(StoppedUpdateClient PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
_rd_pch(StoppedUpdateClient)

# The updater ended by SIGTERM on the real road: the updater of this build run
# as an ordinary user (offscreen) from an installed application folder, the
# package installer of this build through the set-user-ID pkexec stand-in, in
# a private root (tests/peers/in-private-root); a package whose reads are slow
# or never answer is the stalling FUSE file system (tests/peers/stalling_fs.c);
# the program's next start after a stop is StoppedUpdateClient.
rd_add_qtest(tst_UpdaterStops
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdaterStops.cpp
    LIBS RdTestSupport
    LABEL integration
    TIMEOUT 300
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
target_compile_definitions(tst_UpdaterStops PRIVATE
    RD_INSTALLED_CONTENTS="${RD_INSTALL_CONTENTS_DIR}"
    RD_FAKE_PKEXEC="$<TARGET_FILE:rd_fake_pkexec>"
    RD_STOPPED_UPDATE_CLIENT="$<TARGET_FILE:StoppedUpdateClient>")
add_dependencies(tst_UpdaterStops RovantaDizidovUpdater PackageInstaller rd_fake_pkexec rd_stalling_fs
    StoppedUpdateClient)
