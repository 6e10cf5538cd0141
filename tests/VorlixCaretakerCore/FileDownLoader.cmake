# The file downloader, against nginx and the in-process test server.
rd_add_qtest(tst_FileDownLoader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FileDownLoader.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
