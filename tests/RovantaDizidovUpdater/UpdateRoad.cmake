# The update road through the Debian package, end to end (tst_UpdateRoad.cpp):
# run in a private root (tests/peers/in-private-root) on an X server of its
# own. The program's side runs as an ordinary user (UpdateRoadClient);
# pkexec is played by a set-user-ID stand-in (tests/peers/fake_pkexec.c).
# The packages are made from this build's install rules (target
# "application"), not built again; lintian checks the first of them.
add_executable(UpdateRoadClient ${CMAKE_CURRENT_LIST_DIR}/UpdateRoadClient.cpp)
target_link_libraries(UpdateRoadClient PRIVATE rd_settings RovantaDizidovParts VorlixCaretakerCore Qt5::Widgets)
target_include_directories(UpdateRoadClient PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
set_target_properties(UpdateRoadClient PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}"
    BUILD_RPATH "${RD_FRAMEWORKS_DIR}")
_rd_pch(UpdateRoadClient)

add_executable(rd_fake_pkexec ${CMAKE_SOURCE_DIR}/tests/peers/fake_pkexec.c)
set_target_properties(rd_fake_pkexec PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")

rd_add_qtest(tst_UpdateRoad
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_UpdateRoad.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy/ChecksumFixture.h
    LIBS RdTestSupport
    LABEL integration
    TIMEOUT 900
    WRAPPER xvfb-run -a ${CMAKE_SOURCE_DIR}/tests/peers/in-private-root)
target_include_directories(tst_UpdateRoad PRIVATE ${CMAKE_SOURCE_DIR}/tests/VorlixCaretakerProxy)
target_compile_definitions(tst_UpdateRoad PRIVATE
    RD_INSTALLED_CONTENTS="${RD_INSTALL_CONTENTS_DIR}"
    RD_UPDATE_ROAD_CLIENT="$<TARGET_FILE:UpdateRoadClient>"
    RD_FAKE_PKEXEC="$<TARGET_FILE:rd_fake_pkexec>")
add_dependencies(tst_UpdateRoad UpdateRoadClient rd_fake_pkexec application)
# It runs alone: beside the rest of the suite, some of its updater runs logged
# nothing and their messages were never seen (three of eleven cases in one
# run of 234 tests; every case passes when it runs alone, under load too).
set_tests_properties(tst_UpdateRoad PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
