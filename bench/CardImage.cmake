# Card images: a 200 MiB file read and written through the layer against
# cat, dd and debugfs on a 512 MiB image in 64 MiB parts; folder listings of
# up to 10,000 entries against debugfs; bytes a read-only mount writes.
rd_add_bench(CardImageBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardImageBench.cpp
    LIBS VLFS Qt5::Core)
