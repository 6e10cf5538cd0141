# Union volumes: the mount table, its lock under two threads, and directories,
# files and file information over stacked layers.
rd_add_qtest(tst_UnionVolumes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UnionVolumes.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedTestCard.h
    LIBS VLFS VLFSTestSupport RdLogCapture
    LABEL integration)
