# Documents from outside: the bounds checked before any parser reads them
# (on their decoded characters, hostile documents included), and what stays
# writable when we copy from them.
rd_add_qtest(tst_DocumentBounds
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DocumentBounds.cpp
    LIBS VorlixCaretakerBase RdHostileXml
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_XmlText
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_XmlText.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
