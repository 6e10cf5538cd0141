# The stop of a device's service as one table over the managers of protocols
# 3/4, 5 and 6, with each manager's log lines and levels, against the device
# web server (tests/peers/device_web_peer.py) and the device's reverse server
# (tests/peers/device_peer.py), both on 127.0.0.1.
rd_add_qtest(tst_NavLinkManagerStop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkManagerStop.cpp
    LIBS NavLinkManagerClasses NavLinkV5ManagerClasses NavLinkV6ManagerClasses NavLinkTestSupport RdTestSupport
         RdLogCapture
    LABEL integration
    TIMEOUT 240)
