# How the download cache holds and stores validated chunks.
rd_add_qtest(tst_BackgroundWriter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_BackgroundWriter.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)

rd_add_qtest(tst_PieceArena
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PieceArena.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)

rd_add_qtest(tst_ChunkPipeline
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ChunkPipeline.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)
