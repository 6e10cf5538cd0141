rd_add_qtest(tst_VolumeManagerMac
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VolumeManagerMac.cpp
    LIBS UnitDetectionMac PlatformFakes)
