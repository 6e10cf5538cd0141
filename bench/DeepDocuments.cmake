# Deeply nested documents from outside: the configuration feed parser and
# the device-fragment copy against a bare reader or writer pass.
rd_add_bench(DeepDocumentsBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeepDocumentsBench.cpp
    LIBS VorlixCaretakerCore Qt5::Core)
