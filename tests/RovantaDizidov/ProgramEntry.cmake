# The real program, run from a made-up copy of the application folder with
# HOME, XDG and temporary folders of its own.
rd_add_qtest(tst_ProgramEntry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramEntry.cpp
    LABEL integration TIMEOUT 300)
add_dependencies(tst_ProgramEntry RovantaDizidov)
target_compile_definitions(tst_ProgramEntry PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")
