rd_add_qtest(tst_UIHelpers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UIHelpers.cpp
    LIBS VorlixCommonUI
    LABEL gui)
