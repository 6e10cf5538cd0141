# The new-items and automatic-download series.
rd_add_qtest(tst_CheckForNewItems
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CheckForNewItems.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture RdHostileXml
    LABEL unit
    TIMEOUT 120)
