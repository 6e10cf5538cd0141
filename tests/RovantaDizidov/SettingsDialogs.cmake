# The settings dialogs on an X server of their own (real clicks and key
# presses, screenshots of every dialog and page in the test's folder).
rd_add_qtest(tst_DefaultSettingsDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DefaultSettingsDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
rd_add_qtest(tst_PreferencesDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PreferencesDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h ${CMAKE_CURRENT_LIST_DIR}/MakersLogo.h
            ${CMAKE_CURRENT_LIST_DIR}/PreferencesDialogTestSupport.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
# Against a real squid and a local site, with the proxy password in a
# private Secret Service.
rd_add_qtest(tst_PreferencesConnection
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PreferencesConnection.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
            ${CMAKE_CURRENT_LIST_DIR}/PreferencesDialogTestSupport.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport
    LABEL integration TIMEOUT 300
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER} xvfb-run -a -s "-screen 0 1440x900x24")
rd_add_qtest(tst_PreferencesDownloads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PreferencesDownloads.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
            ${CMAKE_CURRENT_LIST_DIR}/PreferencesDialogTestSupport.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
rd_add_qtest(tst_SmallSettingsDialogs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SmallSettingsDialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h ${CMAKE_CURRENT_LIST_DIR}/MakersLogo.h
    LIBS RovantaDizidovParts PlatformFakes
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
rd_add_qtest(tst_SettingsFromTray
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SettingsFromTray.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
# The first-run dialog also runs the program's own login-item helper.
if(TARGET VorlixCaretakerLoginMac)
    add_dependencies(tst_DefaultSettingsDialog VorlixCaretakerLoginMac)
endif()
# Escape with a drop-down list open closes only the list (offscreen, keys
# routed as the window system hands them over).
rd_add_qtest(tst_SettingsDropDowns
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SettingsDropDowns.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
            ${CMAKE_CURRENT_LIST_DIR}/PreferencesDialogTestSupport.h
    LIBS RovantaDizidovParts PlatformFakes
    LABEL gui)
