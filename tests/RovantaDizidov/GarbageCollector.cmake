rd_add_qtest(tst_GarbageCollector
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_GarbageCollector.cpp
    LIBS RovantaDizidovParts RdLogCapture
    LABEL gui)
