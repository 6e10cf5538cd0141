# The core manager: object, preferences, configuration feed, reports, start
# and stop, internet tests, sleep and wake, proxy credentials.
set(_rd_manager_support
    ${CMAKE_CURRENT_LIST_DIR}/FeedTestSupport.h)

rd_add_qtest(tst_CaretakerManagerObject
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerObject.cpp
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdLogCapture
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerPreferences
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerPreferences.cpp
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerFeed
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerFeed.cpp ${_rd_manager_support}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerFeedAnswer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerFeedAnswer.cpp ${_rd_manager_support}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerReports
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerReports.cpp
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerStart
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerStart.cpp ${_rd_manager_support}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerStop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerStop.cpp ${_rd_manager_support}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerInternet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerInternet.cpp ${_rd_manager_support}
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture
    LABEL unit)

rd_add_qtest(tst_CaretakerManagerPower
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerPower.cpp
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdLogCapture PlatformFakes
    LABEL unit)

rd_add_qtest(tst_LogindPowerEvents
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LogindPowerEvents.cpp
    LIBS VorlixCaretakerCore PlatformDBus RdLoginManagerBus
    LABEL integration
    TIMEOUT 120)

rd_add_qtest(tst_CheckVorlixAppsRunning
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CheckVorlixAppsRunning.cpp
    LIBS VorlixCaretakerCore
    LABEL integration)

rd_add_qtest(tst_CaretakerManagerUpdateCheck
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CaretakerManagerUpdateCheck.cpp ${_rd_manager_support}
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.h
    LIBS VorlixCaretakerCore RdRecordingDeviceManager RdTestSupport RdLogCapture
    LABEL unit)
target_include_directories(tst_CaretakerManagerUpdateCheck PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)
