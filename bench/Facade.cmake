# The facades over a card image: CKDir::entryInfoList of up to 10,000 card
# entries against debugfs "ls -l" and QDir on a host folder; the copy worker
# against cp.
rd_add_bench(FacadeBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FacadeBench.cpp
    LIBS VLFS Qt5::Core)
