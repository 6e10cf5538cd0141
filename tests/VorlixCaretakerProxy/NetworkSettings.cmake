# Upstream proxy settings, secure storage and the application identity (the
# proxy-password store and its keyring test are the core library's).
rd_add_qtest(tst_ProxyChain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyChain.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)
rd_add_qtest(tst_SecureStorage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SecureStorage.cpp
    LIBS VorlixCaretakerProxy PlatformFakes RdLogCapture
    LABEL unit)
