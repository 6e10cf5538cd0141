# The pieces of the device-status document both page channels write.
rd_add_qtest(tst_DeviceStatusDocument
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceStatusDocument.cpp
    LIBS VorlixCaretakerBase RdHostileXml
    LABEL unit TIMEOUT 60)
