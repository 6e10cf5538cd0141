# The tray icon seen by a real tray host over D-Bus (StatusNotifierItem and
# its menu), in a private session bus, on an X server of its own.
rd_add_qtest(tst_TrayIconHost
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_TrayIconHost.cpp
    LIBS RovantaDizidovParts PlatformFakes
    LABEL web TIMEOUT 120
    ENV QT_QPA_PLATFORM=xcb
    WRAPPER dbus-run-session --)
