# The factory loads the test UI plug-in, a Qt plug-in of another interface
# (the device factory's test plug-in) and files that are no plug-ins.
rd_add_qtest(tst_UiFacadeFactory
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UiFacadeFactory.cpp
    LIBS UiFacade WebBridgeCore RdLogCapture
    LABEL unit TIMEOUT 60)
target_compile_definitions(tst_UiFacadeFactory PRIVATE RD_TEST_UI_PLUGIN="${RD_TEST_UI_PLUGIN}")
add_dependencies(tst_UiFacadeFactory TestUiFacadeProducer OtherInterfacePlugin)
