# The thread that stores validated chunks of the download cache.
if(NOT TARGET VorlixCaretakerProxy)
    return()
endif()

rd_add_qtest(tst_BackgroundWriter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_BackgroundWriter.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)
