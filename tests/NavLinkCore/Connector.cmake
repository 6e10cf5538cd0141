# The device requests and the device connector, against the scripted device
# web server (tests/peers/device_web_peer.py) on 127.0.0.1. Dates are
# checked in UTC; the queue test runs under a German locale, whose names
# must not reach the device.
foreach(t DeviceRequest ConnectorQueue ConnectorRetries HelloReply TriggerExchange)
    set(_env TZ=UTC)
    set(_libs)
    if(t STREQUAL "HelloReply")
        # The page's device-status message built from what a hello stored.
        set(_libs VorlixCaretakerCore RdHostileXml)
    endif()
    if(t STREQUAL "DeviceRequest")
        set(_libs RdHostileXml)
    endif()
    if(t STREQUAL "ConnectorQueue")
        list(APPEND _env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8)
    endif()
    rd_add_qtest(tst_${t}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${t}.cpp
        LIBS NavLinkTestSupport NavLinkCore ${_libs}
        LABEL integration
        ENV ${_env}
        TIMEOUT 180)
endforeach()
