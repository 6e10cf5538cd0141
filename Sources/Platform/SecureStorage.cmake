# Secure storage: generic passwords by service and account, and the
# trusted-application data of the running program. Linux back end: the Secret
# Service through QtKeychain; FakeKeychain keeps items in memory for tests.
find_package(Qt5Keychain REQUIRED)
rd_add_static(PlatformSecureStorage
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PlatformKeychain.h
        ${CMAKE_CURRENT_LIST_DIR}/PlatformKeychain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeychain.h
        ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeychain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FakeKeychain.h
        ${CMAKE_CURRENT_LIST_DIR}/FakeKeychain.cpp
    PUBLIC_LINKS Qt5::Core
    PRIVATE_LINKS Qt5Keychain::Qt5Keychain)
