# The manager on real cards with the bundled checker: the road of one unit,
# the outcome table, the small operations.
rd_add_qtest(tst_NavDashManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavDashManager.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
            ${CMAKE_CURRENT_LIST_DIR}/ManagerHarness.h
    LIBS NavDashManagerClasses VLFSTestSupport PlatformFakes RdLogCapture
    LABEL integration)
add_dependencies(tst_NavDashManager NavDashImageCheck)
