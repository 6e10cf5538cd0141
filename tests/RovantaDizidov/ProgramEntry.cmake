# The real program, run from a made-up copy of the application folder with
# HOME, XDG and temporary folders of its own.
rd_add_qtest(tst_ProgramEntry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramEntry.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LIBS RdLoginManagerBus
    LABEL integration TIMEOUT 300)
add_dependencies(tst_ProgramEntry RovantaDizidov)
target_compile_definitions(tst_ProgramEntry PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# The program's tray icon as a real tray host sees it (private session bus,
# X server of its own): the icon registers, its menu has the four entries,
# and "Quit" ends the program with 0; a host that comes after the start gets
# the icon, one that goes away takes it along.
rd_add_qtest(tst_ProgramTray
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramTray.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LIBS Qt5::DBus
    LABEL web TIMEOUT 300
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER dbus-run-session --)
add_dependencies(tst_ProgramTray RovantaDizidov)
target_compile_definitions(tst_ProgramTray PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# The program's icon in an XEmbed tray (openbox and trayer on an X server of
# its own, a private session bus without a StatusNotifier host): embedded,
# its menu at the icon, "Quit" ends the program with 0.
rd_add_qtest(tst_ProgramXEmbed
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramXEmbed.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LABEL web TIMEOUT 300
    WRAPPER dbus-run-session --)
add_dependencies(tst_ProgramXEmbed RovantaDizidov)
target_compile_definitions(tst_ProgramXEmbed PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# The real program with the real web UI plug-in opens its page from a local
# feed, started as an ordinary user and as root, and leaves no instance lock
# behind when it is ended from outside.
rd_add_qtest(tst_ProgramWebPage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramWebPage.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
    LIBS RdTestSupport
    LABEL web TIMEOUT 300)
add_dependencies(tst_ProgramWebPage RovantaDizidov WebViewShell)
target_compile_definitions(tst_ProgramWebPage PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# scripts/run started through sudo: only the install step as root.
rd_add_qtest(tst_RunScript
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_RunScript.cpp
    LABEL unit)

# The program's own folder as an ordinary user meets it: in the runtime
# folder or, without one, in the cache folder; a name taken first by another
# user is said in a message (with the launcher's class and icon), and the
# program ends with 3, or with the signal's number on a logout's signal; a
# request the running one does not take ends a later start with 4.
rd_add_qtest(tst_ProgramInstanceFolder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramInstanceFolder.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
            ${CMAKE_CURRENT_LIST_DIR}/ProgramWindows.h
    LIBS Qt5::Gui
    LABEL web TIMEOUT 300)
add_dependencies(tst_ProgramInstanceFolder RovantaDizidov application_icons)
target_compile_definitions(tst_ProgramInstanceFolder PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")

# A desktop without a tray (a private session bus without a StatusNotifier
# host, an X server without an XEmbed tray): the desktop entry's command and
# actions, run as GNOME runs them, reach the running program's menu entries
# (without a page yet, a message); the entry is valid, and the windows carry
# the class it names and its icon.
rd_add_qtest(tst_ProgramDesktopEntry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ProgramDesktopEntry.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramInstallation.h
            ${CMAKE_CURRENT_LIST_DIR}/ProgramWindows.h
    LIBS Qt5::Gui
    LABEL web TIMEOUT 300
    WRAPPER dbus-run-session --)
add_dependencies(tst_ProgramDesktopEntry RovantaDizidov application_icons)
target_compile_definitions(tst_ProgramDesktopEntry PRIVATE RD_PROGRAM="$<TARGET_FILE:RovantaDizidov>")
