# The main program's event guard against the framework's own delivery.
rd_add_bench(MainProgramBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainProgramBench.cpp
    LIBS RovantaDizidovParts Qt5::Widgets)
