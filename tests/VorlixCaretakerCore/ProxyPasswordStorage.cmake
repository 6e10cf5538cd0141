# The proxy-password store of the core manager: over an in-memory keyring,
# and over a real keyring daemon (with the manager's proxy credentials
# through squid).
rd_add_qtest(tst_ProxyPasswordStorageMac
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyPasswordStorageMac.cpp
    LIBS VorlixCaretakerCore PlatformFakes
    LABEL unit)

rd_add_qtest(tst_ProxyPasswordStorageKeyring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyPasswordStorageKeyring.cpp ${CMAKE_CURRENT_LIST_DIR}/FeedTestSupport.h
    LIBS VorlixCaretakerCore RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 120
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER})
