# What the card-image tests share: images made at run time with e2fsprogs
# (CardImageFixture) and libext2fs for the tests that drive the image channel
# directly.
pkg_check_modules(VLFS_TEST_EXT2FS REQUIRED IMPORTED_TARGET ext2fs)
add_library(VLFSTestSupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CardImageFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/CardImageFixture.h)
target_include_directories(VLFSTestSupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(VLFSTestSupport PUBLIC Qt5::Core PRIVATE rd_settings)
