# The identification of a card and its vehicle brand, on real card images.
rd_add_qtest(tst_CardIdentification
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CardIdentification.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
            ${CMAKE_CURRENT_LIST_DIR}/ManagerHarness.h
    LIBS NavDashManagerClasses VLFSTestSupport RdLogCapture RdHostileXml
    LABEL integration)
