rd_add_qtest(tst_LinuxApplicationShell
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LinuxApplicationShell.cpp
    LIBS PlatformUi RdTestSupport
    LABEL unit TIMEOUT 120)
