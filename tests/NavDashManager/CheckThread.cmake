# The check thread with a stub checker: attempts, outcomes, time limits,
# interruption (ThreadSanitizer runs it: the thread is a real one).
rd_add_qtest(tst_Ext3Thread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Ext3Thread.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
    LIBS NavDashManagerClasses VLFSTestSupport PlatformFakes RdLogCapture
    LABEL unit)
