# The blob storage client against a service stand-in that recomputes the
# Shared Key signature (tests/peers/blob_peer.py) and against the real
# emulator (tests/peers/azurite), both on 127.0.0.1 under a "*.localhost"
# host name.
rd_add_qtest(tst_QAzureStorageRestApi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_QAzureStorageRestApi.cpp
    LIBS RovantaDizidovParts RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
# The daily limit and the archive, without a window.
rd_add_qtest(tst_LogsUploadParts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LogsUploadParts.cpp
    LIBS RovantaDizidovParts QuaZip::QuaZip
    LABEL unit)
# The preferences window's log buttons on an X server, uploading to the real
# emulator; the internet test asks a local site.
rd_add_qtest(tst_PreferencesLogUpload
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PreferencesLogUpload.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogFixture.h
            ${CMAKE_CURRENT_LIST_DIR}/PreferencesDialogTestSupport.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture RdTestSupport QuaZip::QuaZip
    LABEL integration
    TIMEOUT 300
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER xvfb-run -a -s "-screen 0 1440x900x24")
