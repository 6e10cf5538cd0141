# Plug-ins the factory test loads: one producer of group 0x564C and one Qt
# plug-in of another interface. Files that are no plug-ins, and missing ones,
# are made by the test itself.
rd_add_test_plugin(TestProducerPlugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestProducerPlugin.cpp ${CMAKE_CURRENT_LIST_DIR}/TestManager.h
    LIBS NavUnitManager)
rd_add_test_plugin(OtherInterfacePlugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OtherInterfacePlugin.cpp
    LIBS Qt5::Core)
rd_add_qtest(tst_DeviceNavFactory
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DeviceNavFactory.cpp
    LIBS NavUnitManager RdLogCapture
    LABEL unit)
add_dependencies(tst_DeviceNavFactory TestProducerPlugin OtherInterfacePlugin)
