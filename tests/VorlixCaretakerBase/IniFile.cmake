# Settings files: written through (IniFile), held in memory (SettingsIniFile),
# and the INI format both read and write.
rd_add_qtest(tst_IniFile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_IniFile.cpp ${CMAKE_CURRENT_LIST_DIR}/IniTestSupport.h
    LIBS VorlixCaretakerBase
    LABEL unit)
rd_add_qtest(tst_SettingsIniFile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SettingsIniFile.cpp ${CMAKE_CURRENT_LIST_DIR}/IniTestSupport.h
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit)
rd_add_qtest(tst_IniFormat
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_IniFormat.cpp ${CMAKE_CURRENT_LIST_DIR}/IniTestSupport.h
    LIBS VorlixCaretakerBase RdLogCapture
    LABEL unit)
