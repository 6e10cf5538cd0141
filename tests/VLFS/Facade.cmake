# The facades CKDir, CKFile, CKFileInfo over native folders, union volumes and
# card-image volumes.
rd_add_qtest(tst_VLFSFacade
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSFacade.cpp ${CMAKE_CURRENT_LIST_DIR}/FacadeVolumes.h
    LIBS VLFS VLFSTestSupport RdLogCapture
    LABEL integration)
