# Logger, log writer and rotation.
rd_add_qtest(tst_Logger
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Logger.cpp ${CMAKE_CURRENT_LIST_DIR}/LogTestSupport.h
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_LoggerWorker
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoggerWorker.cpp
    LIBS VorlixCaretakerBase PlatformFakes
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_LoggerProcess
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoggerProcess.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_LogRedaction
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LogRedaction.cpp
    LIBS VorlixCaretakerBase
    LABEL unit TIMEOUT 60)
rd_add_qtest(tst_LogMacros
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LogMacros.cpp
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit TIMEOUT 60)

# The Logger writing into a folder that stops answering (a FUSE view of a
# folder whose writes wait while a control file exists, the peer
# rd_stalling_fs of tests/peers); skips without /dev/fuse or the right to
# mount.
rd_add_qtest(tst_LoggerStalledFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoggerStalledFolder.cpp ${CMAKE_CURRENT_LIST_DIR}/LogTestSupport.h
    LIBS VorlixCaretakerBase RdTestSupport
    LABEL integration TIMEOUT 180)
add_dependencies(tst_LoggerStalledFolder rd_stalling_fs)
