# The one bound of the program's end, whichever way out comes first.
rd_add_qtest(tst_ProgramEnd
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramEnd.cpp
    LIBS RovantaDizidovParts
    LABEL unit)
