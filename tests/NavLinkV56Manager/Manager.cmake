# The protocol-5 and protocol-6 device managers, every case as a table over
# both, with their connector and relay worker against the device web server
# (tests/peers/device_web_peer.py) and the device's reverse server
# (tests/peers/device_peer.py), both on 127.0.0.1.
rd_add_qtest(tst_NavLinkV56Manager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkV56Manager.cpp ${CMAKE_CURRENT_LIST_DIR}/V56Driver.h
    LIBS NavLinkV5ManagerClasses NavLinkV6ManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture
         RdErrorReports
    LABEL integration
    TIMEOUT 240)
