# System facts: uname, operating-system version, the display-report tool.
rd_add_static(PlatformSystem
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SystemFacts.h
        ${CMAKE_CURRENT_LIST_DIR}/SystemFacts.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LinuxSystemFacts.h
        ${CMAKE_CURRENT_LIST_DIR}/LinuxSystemFacts.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FakeSystemFacts.h
        ${CMAKE_CURRENT_LIST_DIR}/FakeSystemFacts.cpp
    PUBLIC_LINKS Qt5::Core)

# Qt's diagnostic tool ships next to the program in the application folder;
# the system report runs it from there.
find_program(RD_QTDIAG qtdiag PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH)
if(RD_QTDIAG)
    file(COPY ${RD_QTDIAG} DESTINATION ${RD_MACOS_DIR})
endif()
