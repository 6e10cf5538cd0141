# The login-item helper's operations that no command reaches, on a folder of
# autostart entries, and its start of a program as a child process.
rd_add_qtest(tst_LoginHelperOperations
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginHelperOperations.cpp ${CMAKE_CURRENT_LIST_DIR}/LoginHelperFakes.h
    LIBS LoginItemsHelper)
