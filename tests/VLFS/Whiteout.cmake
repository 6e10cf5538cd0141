# Whiteout markers on a card applied to the host folder beneath, with
# crafted cards.
rd_add_qtest(tst_WhiteoutHandler
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WhiteoutHandler.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedTestCard.h
    LIBS VLFS VLFSTestSupport RdLogCapture
    LABEL integration)
