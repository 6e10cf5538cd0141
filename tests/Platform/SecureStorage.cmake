# The Secret Service back end of the secure storage, against a real
# gnome-keyring-daemon in a private D-Bus session; and with no keyring at all.
rd_add_qtest(tst_SecretServiceKeychain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SecretServiceKeychain.cpp
    LIBS PlatformDBus
    LABEL integration
    TIMEOUT 120
    WRAPPER ${RD_SECRET_SERVICE_WRAPPER})
rd_add_qtest(tst_SecretServiceUnreachable
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_SecretServiceUnreachable.cpp
    LIBS PlatformDBus
    LABEL unit
    TIMEOUT 120
    ENV "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/rd-no-bus" "DISPLAY=")
