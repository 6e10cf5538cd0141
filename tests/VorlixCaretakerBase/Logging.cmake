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

# A folder that stops answering on demand: a FUSE view of a folder whose
# chosen operations wait while a control file exists (tests/peers).
pkg_check_modules(RD_STALL_FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(rd_stalling_fs ${CMAKE_SOURCE_DIR}/tests/peers/stalling_fs.c)
target_link_libraries(rd_stalling_fs PRIVATE PkgConfig::RD_STALL_FUSE3)
set_target_properties(rd_stalling_fs PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")
# The Logger writing into that folder while it stalls; skips without
# /dev/fuse or the right to mount.
rd_add_qtest(tst_LoggerStalledFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoggerStalledFolder.cpp ${CMAKE_CURRENT_LIST_DIR}/LogTestSupport.h
    LIBS VorlixCaretakerBase RdTestSupport
    LABEL integration TIMEOUT 120)
target_compile_definitions(tst_LoggerStalledFolder PRIVATE RD_STALLING_FS="$<TARGET_FILE:rd_stalling_fs>")
add_dependencies(tst_LoggerStalledFolder rd_stalling_fs)
