# The bundled checker on real multi-part card images (e2fsprogs, FUSE):
# repairs land in the right parts, clean cards keep their files. Skips only
# where the kernel has no /dev/fuse.
rd_add_qtest(tst_WholeImageCheck
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_WholeImageCheck.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitCard.h
    LIBS NavDashManagerClasses VLFSTestSupport RdLogCapture
    LABEL integration)
add_dependencies(tst_WholeImageCheck NavDashImageCheck)
