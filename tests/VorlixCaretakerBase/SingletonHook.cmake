# Singleton hook: the registry itself, and its sharing with a plug-in loaded
# at run time.
rd_add_qtest(tst_SingletonHook
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SingletonHook.cpp
    LIBS VorlixCaretakerBase
    LABEL unit)

set(_probe ${CMAKE_CURRENT_LIST_DIR}/HookProbe)
rd_add_test_plugin(HookProbePlugin
    SOURCES ${_probe}/HookProbePlugin.cpp ${_probe}/HookProbePlugin.h
            ${_probe}/IHookProbe.h ${_probe}/ProbeCounter.cpp ${_probe}/ProbeCounter.h
    LIBS VorlixCaretakerBase Qt5::Core)
target_include_directories(HookProbePlugin PRIVATE ${_probe})
# The plug-in keeps its own copy of ProbeCounter (and its static pointer):
# only the hook can lead it to the program's object.
set_target_properties(HookProbePlugin PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

rd_add_qtest(tst_SingletonHookPlugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SingletonHookPlugin.cpp
            ${_probe}/IHookProbe.h ${_probe}/ProbeCounter.cpp ${_probe}/ProbeCounter.h
    LIBS VorlixCaretakerBase
    LABEL unit)
target_include_directories(tst_SingletonHookPlugin PRIVATE ${_probe})
target_compile_definitions(tst_SingletonHookPlugin PRIVATE
    HOOK_PROBE_PLUGIN="$<TARGET_FILE:HookProbePlugin>")
add_dependencies(tst_SingletonHookPlugin HookProbePlugin)
