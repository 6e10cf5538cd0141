# Volume table: the machine's mounted file systems, their mount and unmount
# notices, free space and write protection.
rd_add_static(PlatformVolumes
    SOURCES VolumeTable.h VolumeTable.cpp MountInfoVolumeTable.h MountInfoVolumeTable.cpp
    PUBLIC_LINKS Qt5::Core)

rd_add_static(PlatformVolumesFake
    SOURCES FakeVolumeTable.h FakeVolumeTable.cpp
    PUBLIC_LINKS Qt5::Core)
