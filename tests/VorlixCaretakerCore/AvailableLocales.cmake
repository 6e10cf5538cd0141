# The translations list and its download series, against nginx.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(AvailableLocalesTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/AvailableLocalesTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL integration
        TIMEOUT 180)
endif()
