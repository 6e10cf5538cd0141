rd_add_qtest(tst_VolumeTable
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VolumeTable.cpp
    LIBS Platform)
