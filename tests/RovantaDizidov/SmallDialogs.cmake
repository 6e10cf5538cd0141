# The small dialogs and the busy icon that nothing creates, on an X server of
# their own (real clicks, screenshots in the test's folder).
rd_add_qtest(tst_SmallDialogs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SmallDialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingBrowser.h ${CMAKE_CURRENT_LIST_DIR}/MakersLogo.h
    LIBS RovantaDizidovParts RdLogCapture RdRecordingDeviceManager
    LABEL gui
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
