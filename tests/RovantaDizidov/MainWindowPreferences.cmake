# Test translations are made from .ts texts with lrelease while the test runs.
find_program(RD_LRELEASE NAMES lrelease lrelease-qt5 PATHS /usr/lib/qt5/bin REQUIRED)
rd_add_qtest(tst_MainWindowPreferences
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MainWindowPreferences.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h
    LIBS RovantaDizidovParts PlatformFakes RdLogCapture
    LABEL web ENV QT_QPA_PLATFORM=xcb)
target_compile_definitions(tst_MainWindowPreferences PRIVATE RD_LRELEASE="${RD_LRELEASE}")
