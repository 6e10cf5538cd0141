# The application shell: window levels (top-most above ordinary windows, or
# back among them). Linux back end: the stays-on-top hint of the native window.
rd_add_static(PlatformShell
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/WindowLevels.h
        ${CMAKE_CURRENT_LIST_DIR}/WindowLevels.cpp
        ${CMAKE_CURRENT_LIST_DIR}/QtWindowLevels.h
        ${CMAKE_CURRENT_LIST_DIR}/QtWindowLevels.cpp
    PUBLIC_LINKS Qt5::Core Qt5::Gui Qt5::Widgets)

# The fake that tests drive; the interface comes from the library that
# carries PlatformShell.
rd_add_static(PlatformShellFake
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FakeWindowLevels.h
        ${CMAKE_CURRENT_LIST_DIR}/FakeWindowLevels.cpp
    PUBLIC_LINKS Qt5::Core Qt5::Widgets)
