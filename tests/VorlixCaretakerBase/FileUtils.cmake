# File and URL utilities.
rd_add_qtest(tst_FileUtilities
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FileUtilities.cpp
    LIBS VorlixCaretakerBase PlatformFakes RdLogCapture
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_UrlQueryManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UrlQueryManager.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
