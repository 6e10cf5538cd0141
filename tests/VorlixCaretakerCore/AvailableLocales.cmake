# The translations list and its download series, against nginx.
rd_add_qtest(tst_AvailableLocales
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_AvailableLocales.cpp
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
