# Window levels: the Linux back end on real widgets under the offscreen
# platform.
rd_add_qtest(tst_WindowLevels
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WindowLevels.cpp
    LIBS PlatformUi Qt5::Widgets
    LABEL gui)
