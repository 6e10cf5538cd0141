# The configuration feed, its services, menus and tables, and the menu icons.
if(TARGET VorlixCaretakerCore)
    rd_add_qtest(CaretakerConfigurationTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaretakerConfigurationTest.cpp
        LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
        LABEL unit
        TIMEOUT 120)
endif()
