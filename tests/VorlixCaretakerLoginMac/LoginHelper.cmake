# The login-item helper on a folder of autostart entries with fakes; the
# programs themselves (helper and launcher) in a made-up application
# folder; the console user from a stand-in login manager.
rd_add_qtest(tst_LoginHelper
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginHelper.cpp ${CMAKE_CURRENT_LIST_DIR}/LoginHelperFakes.h
    LIBS LoginItemsHelper)

rd_add_qtest(tst_LoginHelperPrograms
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LoginHelperPrograms.cpp
    LABEL integration)
add_dependencies(tst_LoginHelperPrograms VorlixCaretakerLoginMac VorlixRovantaDizidovHelper)

rd_add_qtest(tst_LogindConsoleUser
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_LogindConsoleUser.cpp
    LIBS LoginItemsHelper RdLoginManagerBus
    LABEL integration)
