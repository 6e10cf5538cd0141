# The plug-in's root object, loaded by the real device factory from the
# application folder's PlugIns.
rd_add_qtest(tst_NavDashManagerProducer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavDashManagerProducer.cpp
    LIBS NavUnitManager RdLogCapture
    LABEL unit)
add_dependencies(tst_NavDashManagerProducer NavDashManager)
