# The application-update description.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(CaretakerUpdaterTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaretakerUpdaterTest.cpp
        LIBS VorlixCaretakerCore PlatformSystem RdLogCapture
        LABEL unit)
endif()
