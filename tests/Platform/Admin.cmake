rd_add_qtest(tst_PkexecAdminRunner
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PkexecAdminRunner.cpp
    LIBS Platform)
