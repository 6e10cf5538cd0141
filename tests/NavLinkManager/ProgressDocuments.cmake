# The progress-reply parser and the job-progress documents, on the fixture
# documents of tests/fixtures/progress.
rd_add_qtest(tst_ProgressDocuments
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgressDocuments.cpp
    LIBS NavLinkManagerClasses RdLogCapture RdHostileXml
    LABEL unit)
