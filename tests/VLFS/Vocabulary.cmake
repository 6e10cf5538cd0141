# Error names, the trace level, the logger stream and the path functions of
# the card-image layer: pure functions, no image.
rd_add_qtest(tst_VLFSVocabulary
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_VLFSVocabulary.cpp
    LIBS VLFS
    LABEL unit
    TIMEOUT 60)
