# The card-image fuzzer (libFuzzer): card images of any geometry and content
# mounted, walked, read and changed through the card library. Built only by
# clang with RD_SANITIZE holding fuzzer-no-link (the whole library is then
# instrumented); scripts/fuzz-card-images configures such a build, makes the
# seeds and runs it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND RD_SANITIZE MATCHES "fuzzer")
    add_executable(CardImageFuzzer ${CMAKE_CURRENT_LIST_DIR}/CardImageFuzzer.cpp)
    target_link_libraries(CardImageFuzzer PRIVATE rd_settings VLFS Qt5::Core)
    target_link_options(CardImageFuzzer PRIVATE -fsanitize=fuzzer)
    set_target_properties(CardImageFuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RD_TEST_BIN_DIR}")
endif()
