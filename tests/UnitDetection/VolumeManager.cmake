rd_add_qtest(tst_VolumeManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VolumeManager.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeVolume.h
    LIBS UnitDetection
    LABEL unit)
