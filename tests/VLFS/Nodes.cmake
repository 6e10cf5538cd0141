# Nodes, files, folders, file information and the layer's front on mounted
# card images; every change read back by debugfs and checked by e2fsck -fn.
foreach(t Nodes Files FileSystemManager)
    rd_add_qtest(tst_VLFS${t}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFS${t}.cpp ${CMAKE_CURRENT_LIST_DIR}/MountedCard.h
        LIBS VLFS VLFSTestSupport PkgConfig::VLFS_TEST_EXT2FS
        LABEL integration
        TIMEOUT 300)
endforeach()
