# Damaged and crafted card images: mounted, walked, read and changed without
# a crash or a hang.
rd_add_qtest(tst_VLFSDamagedImages
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSDamagedImages.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedCard.h
    LIBS VLFS VLFSTestSupport
    LABEL integration
    TIMEOUT 300)
