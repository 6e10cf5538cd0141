# The splash-screen base, the start-up and update screens and the message
# screens, as widgets under the offscreen platform; window levels on the
# recording fake.
rd_add_qtest(tst_SplashScreens
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SplashScreens.cpp ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.h
    LIBS WebViewShellClasses PlatformFakes
    LABEL gui)
