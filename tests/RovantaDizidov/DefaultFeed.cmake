# A first start with the shipped default configuration feed and no feed
# address: what the feed carries reaches the first-run dialog and the tray.
rd_add_qtest(tst_DefaultFeed
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DefaultFeed.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui)
