# The multi-part image channel against images made by mke2fs, split into
# parts and read back by debugfs and e2fsck.
rd_add_qtest(tst_VLFSImageChannel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSImageChannel.cpp
    LIBS VLFS VLFSTestSupport PkgConfig::VLFS_TEST_EXT2FS
    LABEL integration
    TIMEOUT 300)
