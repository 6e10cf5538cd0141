# The bundled checker on real multi-part card images (e2fsprogs, FUSE):
# repairs land in the right parts, clean cards keep their files (cards over
# 4 GiB included), parts that are links or pipes are refused, and a check
# whose program is killed ends in order and leaves nothing behind, also the
# views an earlier version left (played by the stalling FUSE peer). Skips
# only where the kernel has no /dev/fuse.
add_executable(CheckRunner ${CMAKE_CURRENT_LIST_DIR}/CheckRunner.cpp)
target_link_libraries(CheckRunner PRIVATE rd_settings NavDashManagerClasses Qt5::Core)
set_target_properties(CheckRunner PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")

rd_add_qtest(tst_WholeImageCheck
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WholeImageCheck.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
            ${CMAKE_CURRENT_LIST_DIR}/CheckerProcesses.h
    LIBS NavDashManagerClasses VLFSTestSupport RdLogCapture RdTestSupport
    LABEL integration)
target_compile_definitions(tst_WholeImageCheck PRIVATE CHECK_RUNNER="$<TARGET_FILE:CheckRunner>")
add_dependencies(tst_WholeImageCheck NavDashImageCheck CheckRunner rd_stalling_fs)
