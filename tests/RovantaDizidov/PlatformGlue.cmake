rd_add_qtest(tst_FolderUtilities
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_FolderUtilities.cpp
    LIBS RovantaDizidovParts PlatformFakes
    LABEL unit)
rd_add_qtest(tst_PlatformUtilities
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_PlatformUtilities.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL unit)
rd_add_qtest(tst_TranslationFiles
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TranslationFiles.cpp
    LIBS RovantaDizidovParts
    LABEL unit)
rd_add_qtest(tst_ApplicationEvents
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ApplicationEvents.cpp
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL unit)
# The program the updater starts after an install waits for the one it
# replaces: named in its environment and pinned by its start time, bounded,
# ended by a signal.
rd_add_qtest(tst_ReplacedProgram
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ReplacedProgram.cpp
    LIBS RovantaDizidovParts
    LABEL unit)
