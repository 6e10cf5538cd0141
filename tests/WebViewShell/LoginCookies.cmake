# The login-cookie keychain store and the cookie watcher's rules over the fake
# keychain; the keychain store again against a real Secret Service.
rd_add_qtest(tst_LoginCookieStore
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginCookieStore.cpp ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdLogCapture
    LABEL unit TIMEOUT 60)
# The file of the web view's lasting site cookies (no engine): which cookies
# it keeps, its modes, coalesced writes and damaged files.
rd_add_qtest(tst_SiteCookieFile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SiteCookieFile.cpp
    LIBS WebViewShellClasses RdLogCapture
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_LoginCookieKeyring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginCookieKeyring.cpp
    LIBS WebViewShellClasses
    LABEL integration TIMEOUT 120
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER})
# The login cookies in no file of the engine's: its cookie database read with
# sqlite3 after a login and after a withdrawal (real web engine, fake keychain).
rd_add_qtest(tst_LoginCookiesAtRest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginCookiesAtRest.cpp ${CMAKE_CURRENT_LIST_DIR}/WebViewTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes RdTestSupport
    LABEL web TIMEOUT 300)
