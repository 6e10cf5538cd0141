# File and URL utilities.
rd_add_qtest(FileUtilitiesTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileUtilitiesTest.cpp
    LIBS VorlixCaretakerBase PlatformFakes RdLogCapture
    LABEL unit TIMEOUT 60)
rd_add_qtest(UrlQueryManagerTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UrlQueryManagerTest.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
