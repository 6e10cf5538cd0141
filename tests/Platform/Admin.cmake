# In a private root, where the real pkexec meets polkitd on a private system
# bus (tests/peers/in-private-root).
rd_add_qtest(tst_PkexecAdminRunner
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PkexecAdminRunner.cpp
    LIBS Platform RdLoginManagerBus RdTestSupport Qt5::DBus
    WRAPPER ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
