# Qt's own messages in the program's log.
rd_add_qtest(tst_QtMessageRouter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_QtMessageRouter.cpp
    LIBS RovantaDizidovParts RdLogCapture
    LABEL unit)
