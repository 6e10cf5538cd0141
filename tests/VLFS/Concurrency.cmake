# The volume table's lock: a card mounted and unmounted on one thread while
# another works on a second card (run under ThreadSanitizer too).
rd_add_qtest(tst_VLFSConcurrency
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSConcurrency.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedCard.h
    LIBS VLFS VLFSTestSupport
    LABEL integration
    TIMEOUT 300)
