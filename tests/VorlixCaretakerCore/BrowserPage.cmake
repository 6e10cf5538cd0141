# The browser channel with outside clients: the scripted page
# (tests/peers/browser_page.py), curl, and a page run as another user.
rd_add_qtest(tst_BrowserPage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_BrowserPage.cpp ${CMAKE_CURRENT_LIST_DIR}/PageTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/RecordingCoreManager.h
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL integration)
