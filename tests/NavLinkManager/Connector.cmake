# The protocol-3/4 connector against the scripted device web server
# (tests/peers/device_web_peer.py) on 127.0.0.1, with the fixture documents
# of tests/fixtures/progress. Dates are checked in UTC.
rd_add_qtest(tst_Nav34Connector
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_Nav34Connector.cpp
    LIBS NavLinkManagerClasses NavLinkTestSupport
    LABEL integration
    ENV TZ=UTC
    TIMEOUT 180)
