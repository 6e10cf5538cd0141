rd_add_qtest(tst_NavUnitManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavUnitManager.cpp ${CMAKE_CURRENT_LIST_DIR}/TestManager.h
    LIBS NavUnitManager RdLogCapture RdHostileXml
    LABEL unit)
