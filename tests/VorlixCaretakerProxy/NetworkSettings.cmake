# Upstream proxy settings, secure storage and the application identity (the
# proxy-password store and its keyring test are the core library's).
if(TARGET VorlixCaretakerProxy)
    rd_add_qtest(ProxyChainTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxyChainTest.cpp
        LIBS VorlixCaretakerProxy
        LABEL unit)
    rd_add_qtest(SecureStorageTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecureStorageTest.cpp
        LIBS VorlixCaretakerProxy PlatformSecureStorage RdLogCapture
        LABEL unit)
endif()
