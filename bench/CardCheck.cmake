# The card check and identification of in-dash units: the bundled checker on
# a clean 1 GiB card in four parts against the system's e2fsck -fn of the
# same image as one file (and the other candidates of the whole-image check:
# nbdkit's split plug-in through nbdfuse, a joined copy), and on a clean 6 GiB
# card in three 2 GiB parts against e2fsck -fn of it joined; the wall time of
# an identification and the bytes it writes to the parts.
rd_add_bench(CardCheckBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardCheckBench.cpp
    LIBS NavDashManagerClasses VLFS VLFSTestSupport Qt5::Core)
add_dependencies(CardCheckBench NavDashImageCheck)
