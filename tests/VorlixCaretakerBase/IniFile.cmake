# Settings files: written through (IniFile) and held in memory (SettingsIniFile).
if(TARGET VorlixCaretakerBase)
    rd_add_qtest(tst_IniFile
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_IniFile.cpp ${CMAKE_CURRENT_LIST_DIR}/IniTestSupport.h
        LIBS VorlixCaretakerBase
        LABEL unit)
    rd_add_qtest(tst_SettingsIniFile
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SettingsIniFile.cpp ${CMAKE_CURRENT_LIST_DIR}/IniTestSupport.h
        LIBS VorlixCaretakerBase
        LABEL unit)
endif()
