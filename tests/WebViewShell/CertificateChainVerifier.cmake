# The page's certificate chains checked against the program's authorities:
# trust, host names and addresses, certificates sent along.
rd_add_qtest(tst_CertificateChainVerifier
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CertificateChainVerifier.cpp
    LIBS WebViewShellClasses RdTestSupport
    LABEL unit)
