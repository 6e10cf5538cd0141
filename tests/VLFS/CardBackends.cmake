# The card-image backends behind the facades, checked with debugfs and e2fsck.
rd_add_qtest(tst_CardImageBackends
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CardImageBackends.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedTestCard.h
    LIBS VLFS VLFSTestSupport RdLogCapture
    LABEL integration)
