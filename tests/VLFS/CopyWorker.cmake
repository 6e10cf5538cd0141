# The copy worker thread over the facades.
rd_add_qtest(tst_CopyFileThread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CopyFileThread.cpp ${CMAKE_CURRENT_LIST_DIR}/FacadeVolumes.h
    LIBS VLFS VLFSTestSupport
    LABEL integration)
