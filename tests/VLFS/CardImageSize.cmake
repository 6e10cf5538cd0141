# The block count of a multi-part card image.
rd_add_qtest(tst_CardImageSize
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CardImageSize.cpp
    LIBS VLFS
    LABEL integration)
