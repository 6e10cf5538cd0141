# The scripted device-manager plug-ins, one per device group, that the core
# manager's device-session and content tests load through the device factory.
foreach(group 564C 5A01 5A05 1000)
    rd_add_test_plugin(ScriptedDevice${group}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScriptedDevicePlugin.cpp ${CMAKE_CURRENT_LIST_DIR}/ScriptedNavUnitManager.h
        LIBS RdRecordingDeviceManager NavUnitManager VorlixCaretakerBase)
    target_compile_definitions(ScriptedDevice${group} PRIVATE RD_SCRIPTED_GROUP=0x${group})
    target_include_directories(ScriptedDevice${group} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
