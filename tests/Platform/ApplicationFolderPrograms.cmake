# The programs and libraries of the application folder: none is a copy of a
# program of an installed Debian package, the system report's "qtdiag" runs
# the system's tool, and every one is hardened. Needs the application folder
# built.
rd_add_qtest(tst_ApplicationFolderPrograms
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ApplicationFolderPrograms.cpp
    LABEL integration)
add_dependencies(tst_ApplicationFolderPrograms application)
# The application's own package, which the machine may have installed: its
# files are ours, not the system's.
target_compile_definitions(tst_ApplicationFolderPrograms PRIVATE RD_PACKAGE_NAME="${RD_PACKAGE_NAME}")
