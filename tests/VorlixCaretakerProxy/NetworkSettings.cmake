# Upstream proxy settings, secure storage and the application identity.
rd_add_qtest(tst_ProxyChain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyChain.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)
rd_add_qtest(tst_SecureStorage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SecureStorage.cpp
    LIBS VorlixCaretakerProxy PlatformFakes RdLogCapture
    LABEL unit)
rd_add_qtest(tst_SecureStorageKeyring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SecureStorageKeyring.cpp
    LIBS VorlixCaretakerProxy
    LABEL integration
    TIMEOUT 120
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER})
