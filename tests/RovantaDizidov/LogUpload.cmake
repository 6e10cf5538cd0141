# The blob storage client against a service stand-in that recomputes the
# Shared Key signature (tests/peers/blob_peer.py) and against the real
# emulator (tests/peers/azurite), both on 127.0.0.1 under a "*.localhost"
# host name.
rd_add_qtest(tst_QAzureStorageRestApi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_QAzureStorageRestApi.cpp
    LIBS RovantaDizidovParts RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
