# The application-update description.
rd_add_qtest(tst_CaretakerUpdater
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerUpdater.cpp
    LIBS VorlixCaretakerCore PlatformFakes RdLogCapture RdHostileXml
    LABEL unit)
