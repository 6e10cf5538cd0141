# The part files of a card image and their locked flag.
rd_add_qtest(tst_ImageFileProperties
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ImageFileProperties.cpp
    LIBS NavDashManagerClasses PlatformFakes RdLogCapture
    LABEL unit)
