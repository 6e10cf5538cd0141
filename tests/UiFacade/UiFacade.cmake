rd_add_qtest(tst_UiFacade
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UiFacade.cpp
    LIBS UiFacade
    LABEL unit TIMEOUT 60)
