# Upstream proxy settings, secure storage and the application identity.
rd_add_qtest(ProxyChainTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxyChainTest.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)
rd_add_qtest(SecureStorageTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecureStorageTest.cpp
    LIBS VorlixCaretakerProxy PlatformFakes RdLogCapture
    LABEL unit)
rd_add_qtest(SecureStorageKeyringTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecureStorageKeyringTest.cpp
    LIBS VorlixCaretakerProxy
    LABEL integration
    TIMEOUT 120
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER})
