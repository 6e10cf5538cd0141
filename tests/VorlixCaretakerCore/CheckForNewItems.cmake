# The new-items and automatic-download series.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(CheckForNewItemsTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/CheckForNewItemsTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL unit
        TIMEOUT 120)
endif()
