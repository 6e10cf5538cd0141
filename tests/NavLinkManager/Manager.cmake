# The protocol-3/4 device manager with its connector and its relay worker,
# against the device web server (tests/peers/device_web_peer.py) and the
# device's reverse server (tests/peers/device_peer.py), both on 127.0.0.1; a
# small driver makes the core manager's calls and records the signals.
rd_add_qtest(tst_NavLinkManager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkManager.cpp ${CMAKE_CURRENT_LIST_DIR}/ManagerDriver.h
    LIBS NavLinkManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture
    LABEL integration
    ENV TZ=UTC
    TIMEOUT 240)
# A device whose replies cannot be read (too large, too deep, trickled past
# the reply deadline, redirected away or in a loop), polled with every log
# level on: reported unresponsive on protocols 3 and 4, with bounded reads,
# processor time and log growth, and then asked again only after a pause
# that doubles with every poll sent (tests/peers/device_web_peer.py on
# 127.0.0.1, another host played by a server at another port).
rd_add_qtest(tst_HostileDeviceReplies
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_HostileDeviceReplies.cpp ${CMAKE_CURRENT_LIST_DIR}/ManagerDriver.h
    LIBS NavLinkManagerClasses NavLinkTestSupport RdTestSupport RdLogCapture RdHostileXml
    LABEL integration
    TIMEOUT 300)
