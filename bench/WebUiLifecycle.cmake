# The main window's web UI lifecycle (open/close cycles, the gate to the web
# view with the internet test) against a bare GET to the same local server.
rd_add_bench(WebUiLifecycleBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebUiLifecycleBench.cpp
    LIBS RovantaDizidovParts PlatformFakes RdTestSupport Qt5::Widgets Qt5::Network)
target_compile_definitions(WebUiLifecycleBench PRIVATE RD_TEST_UI_PLUGIN="${RD_TEST_UI_PLUGIN}")
add_dependencies(WebUiLifecycleBench TestUiFacadeProducer)
