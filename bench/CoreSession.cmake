# The core manager's device session: from a plug on the fake USB bus to the
# install trigger (against a bare network GET from the same device report),
# and memory over 1000 device sessions.
rd_add_bench(CoreSessionBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreSessionBench.cpp
    LIBS VorlixCaretakerCore VorlixCaretakerProxy NavUnitManager UnitController RdTestSupport
         RdRecordingDeviceManager PlatformFakes Qt5::Core Qt5::Network)
target_compile_definitions(CoreSessionBench PRIVATE RD_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(CoreSessionBench ScriptedDevice564C)
