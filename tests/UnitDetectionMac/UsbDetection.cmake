rd_add_qtest(tst_USBDeviceDetector
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_USBDeviceDetector.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingListener.h
    LIBS UnitDetectionMac PlatformFakes)

rd_add_qtest(tst_NetworkDetector
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetworkDetector.cpp
    LIBS UnitDetectionMac PlatformFakes)

rd_add_qtest(tst_USBNetworkSettings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_USBNetworkSettings.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingListener.h
    LIBS UnitDetectionMac PlatformFakes)

rd_add_qtest(tst_USBDeviceDetectorUdev
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_USBDeviceDetectorUdev.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingListener.h
    LIBS UnitDetectionMac RdUmockdevBed PlatformFakes
    LABEL integration
    WRAPPER umockdev-wrapper)
