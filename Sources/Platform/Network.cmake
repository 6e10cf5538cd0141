# Network configuration: interfaces, their IPv4 addresses, which of them are
# in use, change notices, and the program that renews a DHCP lease.
rd_add_static(PlatformNetwork
    SOURCES NetworkConfiguration.h NetworkConfiguration.cpp
            NetlinkNetworkConfiguration.h NetlinkNetworkConfiguration.cpp
    PUBLIC_LINKS Qt5::Core)

rd_add_static(PlatformNetworkFake
    SOURCES FakeNetworkConfiguration.h FakeNetworkConfiguration.cpp
    PUBLIC_LINKS Qt5::Core)
