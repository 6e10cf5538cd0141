# Job-status and progress documents, and the status poller with a device
# manager and a real download cache.
rd_add_qtest(tst_ProgressReport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgressReport.cpp
    LIBS VorlixCaretakerCore RdHostileXml
    LABEL unit)

rd_add_qtest(tst_StatusThread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_StatusThread.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingCoreManager.h
            ${CMAKE_SOURCE_DIR}/tests/NavUnitManager/TestManager.h
    LIBS VorlixCaretakerCore RdLogCapture
    LABEL unit)
# The recording device manager of the device-model tests.
target_include_directories(tst_StatusThread PRIVATE ${CMAKE_SOURCE_DIR}/tests/NavUnitManager)
