# Singleton hook: the registry itself, and its sharing with a plug-in loaded
# at run time.
if(TARGET VorlixCaretakerBase)
    rd_add_qtest(tst_SingletonHook
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SingletonHook.cpp
        LIBS VorlixCaretakerBase
        LABEL unit)

endif()
