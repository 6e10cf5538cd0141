# The open Country list of the first-run dialog and of the preferences, on an
# X server of its own, its open list grabbed as it draws itself.
rd_add_qtest(tst_CountryListContrast
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CountryListContrast.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
    LIBS RovantaDizidovParts PlatformFakes
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
