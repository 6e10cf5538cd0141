# Owner of the peer of a local TCP connection: local servers serve only
# connections from their own user. Linux back end: /proc/net/tcp and tcp6.
rd_add_static(PlatformSockets
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/TcpPeerOwner.h
        ${CMAKE_CURRENT_LIST_DIR}/TcpPeerOwner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ProcNetTcpPeerOwner.h
        ${CMAKE_CURRENT_LIST_DIR}/ProcNetTcpPeerOwner.cpp
    PUBLIC_LINKS Qt5::Core Qt5::Network)

# The fake that tests drive. It does not link PlatformSockets: the test gets
# the interface from the library that carries it.
rd_add_static(PlatformSocketsFake
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FakeTcpPeerOwner.h
        ${CMAKE_CURRENT_LIST_DIR}/FakeTcpPeerOwner.cpp
    PUBLIC_LINKS Qt5::Core Qt5::Network)
