# System power notices: sleep, wake and the idle-sleep block. Linux back end:
# the login manager (logind) over the system bus.
rd_add_static(PlatformPower
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PowerEvents.h
        ${CMAKE_CURRENT_LIST_DIR}/PowerEvents.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LogindPowerEvents.h
        ${CMAKE_CURRENT_LIST_DIR}/LogindPowerEvents.cpp
    PUBLIC_LINKS Qt5::Core Qt5::DBus)

# The fake that tests drive. It does not link PlatformPower: the test gets
# the interface from the library that carries it.
rd_add_static(PlatformPowerFake
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FakePowerEvents.h
        ${CMAKE_CURRENT_LIST_DIR}/FakePowerEvents.cpp
    PUBLIC_LINKS Qt5::Core)
