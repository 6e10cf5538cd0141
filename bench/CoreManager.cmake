# The core manager's preferences at start (300- and 3000-key prefs.ini, a
# 100-key application.ini) against one QSettings load and sync, and the
# running-program probe against "ps -e | grep", in the same run.
rd_add_bench(bench_CoreManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreManagerBench.cpp
    LIBS VorlixCaretakerCore Qt5::Core)
