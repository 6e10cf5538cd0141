# IniFile get and set on a 300-key preferences file, against QSettings.
rd_add_bench(bench_IniFile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFileBench.cpp
    LIBS VorlixCaretakerBase Qt5::Core)
