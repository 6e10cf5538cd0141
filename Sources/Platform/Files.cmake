# File attributes the base services need: creation and modification times,
# the locked state and free space (see FileAttributes.h).
rd_add_static(PlatformFiles
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FileAttributes.h
        ${CMAKE_CURRENT_LIST_DIR}/LinuxFileAttributes.h
        ${CMAKE_CURRENT_LIST_DIR}/LinuxFileAttributes.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FakeFileAttributes.h
        ${CMAKE_CURRENT_LIST_DIR}/FakeFileAttributes.cpp
    PUBLIC_LINKS Qt5::Core)
