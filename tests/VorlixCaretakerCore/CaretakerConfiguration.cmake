# The configuration feed, its services, menus and tables, and the menu icons.
rd_add_qtest(tst_CaretakerConfiguration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerConfiguration.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture RdHostileXml
    LABEL unit
    TIMEOUT 120)
