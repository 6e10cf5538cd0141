# Administrator runner: a fixed program with an argument list, run with
# administrator rights (pkexec, or directly when already root).
rd_add_static(PlatformAdmin
    SOURCES AdminRunner.h AdminRunner.cpp PkexecAdminRunner.h PkexecAdminRunner.cpp
    PUBLIC_LINKS Qt5::Core)

rd_add_static(PlatformAdminFake
    SOURCES FakeAdminRunner.h FakeAdminRunner.cpp
    PUBLIC_LINKS Qt5::Core)
