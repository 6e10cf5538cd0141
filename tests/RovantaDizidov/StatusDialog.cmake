# The status dialog base and its state-change gate.
rd_add_qtest(tst_ChangeApplicationState
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ChangeApplicationState.cpp
    LIBS RovantaDizidovParts
    LABEL unit)
rd_add_qtest(tst_CommonMainDialog
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CommonMainDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/StatusDialogStub.h
    LIBS RovantaDizidovParts RdLogCapture
    LABEL gui)
