# Mounted file systems that stop answering (the stalling FUSE peer, as a share
# and as a device's file system on a loop device) next to a card volume, under
# the machine's own volume table in a mount namespace of the test's own: the
# watcher's thread keeps running and the card is reported. Skips without
# FUSE, the right to mount or a loop device.
rd_add_qtest(tst_StalledVolumes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_StalledVolumes.cpp
    LIBS UnitDetectionMac RdTestSupport
    LABEL integration TIMEOUT 120)
add_dependencies(tst_StalledVolumes rd_stalling_fs)
