# Archives from outside, the package installer program, and the core
# manager's application update and installers of the older products.
set(_rd_zip_fixture ${CMAKE_CURRENT_LIST_DIR}/ZipFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ZipFixture.h)

rd_add_qtest(tst_SafeZipExtractor
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SafeZipExtractor.cpp ${_rd_zip_fixture}
    LIBS VorlixCaretakerCore QuaZip::QuaZip
    LABEL unit)

# The package installer installs and refuses real Debian packages in a
# private root (tests/peers/in-private-root), as root for a calling user; a
# folder that stalls, and a FUSE file system of the caller's, is the stalling
# FUSE file system (tests/peers/stalling_fs.c); a view of another user's
# folder is Debian's bindfs; a machine whose init is systemd is the
# machine's own systemd, booted in namespaces of the test's (BootedSystemd).
rd_add_qtest(tst_PackageInstaller
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstaller.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstaller.h
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerRun.cpp ${CMAKE_CURRENT_LIST_DIR}/DatabaseHolder.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DatabaseHolder.h
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerRefusals.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerFolder.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerWords.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerJudged.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerBounds.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerChannels.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerLongStep.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageInstallerBooted.cpp ${CMAKE_CURRENT_LIST_DIR}/BootedSystemd.cpp
            ${CMAKE_CURRENT_LIST_DIR}/BootedSystemd.h ${_rd_zip_fixture}
    LIBS Platform RdTestSupport QuaZip::QuaZip
    LABEL integration
    TIMEOUT 900
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
add_dependencies(tst_PackageInstaller PackageInstaller rd_stalling_fs)

# The package installer's job of the package manager, on its own: a stop
# while a stand-in "dpkg" runs ends and signals nothing; the road a job takes,
# systemd-run's command line, and what the manager's account of a unit says
# of the job's end; what it keeps of a program's output, what goes to a
# system log of the test's, and what a program leaves running holds; the
# locks, the steps and the processes it watches while its program runs.
rd_add_qtest(tst_PackageManagerJob
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PackageManagerJob.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_PackageManagerJob.h
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageManagerJobOutput.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_PackageManagerJobWatch.cpp ${CMAKE_CURRENT_LIST_DIR}/DatabaseHolder.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DatabaseHolder.h ${_rd_zip_fixture}
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerJob.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerJob.h
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerJobUnit.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/JobProcesses.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/JobProcesses.h
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerStatus.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerStatus.h
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/OutputFiles.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/OutputFiles.h
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/OutputKeeper.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/OutputKeeper.h
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/SystemLog.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/SystemLog.h
    LIBS Platform RdTestSupport QuaZip::QuaZip
    LABEL unit)
target_include_directories(tst_PackageManagerJob PRIVATE ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller)
add_dependencies(tst_PackageManagerJob rd_stalling_fs)

rd_add_qtest(tst_CaretakerManagerInstallers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerInstallers.cpp ${_rd_zip_fixture}
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/CacheTestSetup.h
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.h
    LIBS VorlixCaretakerCore PlatformFakes RdTestSupport RdLogCapture QuaZip::QuaZip
    LABEL integration
    TIMEOUT 300)
target_include_directories(tst_CaretakerManagerInstallers PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)

# The private root's wrapper starts its command without the application's
# package in whatever state dpkg has it on the machine: run in a private root
# of its own (the wrapper itself), whose package database it sets.
add_test(NAME tst_InPrivateRoot
    COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root ${CMAKE_SOURCE_DIR}/tests/peers/tst_in-private-root.sh)
set_tests_properties(tst_InPrivateRoot PROPERTIES LABELS integration TIMEOUT 300 SKIP_RETURN_CODE 77)

# The package manager's status channel, read from apt's and dpkg's own lines.
rd_add_qtest(tst_PackageManagerStatus
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PackageManagerStatus.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerStatus.cpp
            ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller/PackageManagerStatus.h
    LABEL unit)
target_include_directories(tst_PackageManagerStatus PRIVATE ${CMAKE_SOURCE_DIR}/Sources/PackageInstaller)

# The start's report of an update whose updater ended before it told the user
# how its run ended: the note read and removed by the program's runner
# (ReportToolRunner, beside the test), dpkg's state from a stand-in
# dpkg-query, a system log of the test's.
rd_add_qtest(tst_StoppedUpdateReport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_StoppedUpdateReport.cpp
    LIBS VorlixCaretakerCore RdLogCapture
    LABEL unit)
