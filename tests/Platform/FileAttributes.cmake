# The locked state of files, read and changed on the entry itself.
rd_add_qtest(tst_LinuxFileAttributes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LinuxFileAttributes.cpp
    LIBS Platform)
