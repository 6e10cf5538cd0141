# The device relay: its parts on their own, one relayed link, and the relay
# agent on a thread of its own against the scripted device peer
# (tests/peers/device_peer.py) and real upstreams (nginx, squid, the
# in-process test server), all on 127.0.0.1 or in a network namespace of the
# test's own.
rd_add_qtest(tst_RelayParts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayParts.cpp
    LIBS VorlixCaretakerProxy RdLogCapture
    LABEL unit)

rd_add_qtest(tst_ProxyThrottler
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyThrottler.cpp
    LIBS VorlixCaretakerProxy RdLogCapture
    LABEL unit)

rd_add_qtest(tst_ProxyChannel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProxyChannel.cpp
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL unit
    TIMEOUT 120)

set(_relay_harness ${CMAKE_CURRENT_LIST_DIR}/RelayHarness.cpp ${CMAKE_CURRENT_LIST_DIR}/RelayHarness.h)

rd_add_qtest(tst_RelayAgent
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayAgent.cpp ${_relay_harness}
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 300)

rd_add_qtest(tst_RelayCache
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayCache.cpp ${_relay_harness}
            ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.h
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 300)

find_package(ZLIB REQUIRED)
rd_add_qtest(tst_RelayGet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayGet.cpp ${_relay_harness}
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture ZLIB::ZLIB
    LABEL integration
    TIMEOUT 300)

rd_add_qtest(tst_RelayForward
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayForward.cpp ${_relay_harness}
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 300)

rd_add_qtest(tst_RelayNamespace
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RelayNamespace.cpp ${_relay_harness}
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 300)
