# The file downloader, against nginx and the in-process test server.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(FileDownLoaderTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileDownLoaderTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL integration
        TIMEOUT 180)
endif()
