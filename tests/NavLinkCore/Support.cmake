# What the tests of the network-device core share: the device peer's
# fixture (tests/peers/device_web_peer.py), the connector and manager test
# bases, and the driver that plays the core manager.
add_library(NavLinkTestSupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DeviceWebPeer.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceWebPeer.h
    ${CMAKE_CURRENT_LIST_DIR}/ConnectorTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/LinkDriver.h
    ${CMAKE_CURRENT_LIST_DIR}/ManagerTestBase.h)
target_include_directories(NavLinkTestSupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(NavLinkTestSupport PRIVATE RD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(NavLinkTestSupport
    PUBLIC NavLinkCore RdTestSupport RdLogCapture Qt5::Core Qt5::Network Qt5::Test
    PRIVATE rd_settings)
set_target_properties(NavLinkTestSupport PROPERTIES AUTOMOC ON)
