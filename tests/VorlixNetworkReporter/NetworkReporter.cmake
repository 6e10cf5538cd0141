# The network-settings helper on a fake preferences store, its command line,
# and the program itself with arguments it must refuse.
rd_add_qtest(tst_NetworkReporter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetworkReporter.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FakeNetworkPreferences.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeNetworkPreferences.h
    LIBS VorlixNetworkReporterParts Platform)
target_compile_definitions(tst_NetworkReporter PRIVATE
    RD_NETWORK_REPORTER="$<TARGET_FILE:VorlixNetworkReporter>")
add_dependencies(tst_NetworkReporter VorlixNetworkReporter)

# The real program beside a private NetworkManager, with a veth pair whose
# other end is served by dnsmasq (tests/peers/in-nm-netns; skips where
# network namespaces are refused).
rd_add_qtest(tst_NetworkReporterNamespace
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetworkReporterNamespace.cpp
    LABEL integration
    TIMEOUT 600
    WRAPPER /bin/sh ${CMAKE_SOURCE_DIR}/tests/peers/in-nm-netns)
# The wrapper exits 77 when the namespaces cannot be set up and the test skipped.
set_tests_properties(tst_NetworkReporterNamespace PROPERTIES SKIP_RETURN_CODE 77)
target_compile_definitions(tst_NetworkReporterNamespace PRIVATE
    RD_NETWORK_REPORTER="$<TARGET_FILE:VorlixNetworkReporter>")
add_dependencies(tst_NetworkReporterNamespace VorlixNetworkReporter)
