# The volume table of mounted card images, against images made by mke2fs
# and read back by debugfs, dumpe2fs and e2fsck.
rd_add_qtest(tst_VLFSVolumeTable
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSVolumeTable.cpp
    LIBS VLFS VLFSTestSupport
    LABEL integration
    TIMEOUT 300)
