# The service look-ups and changes of the network-settings helper that its two
# jobs do not make, on the fake store and on NetworkManager's side through a
# scripted nmcli.
rd_add_qtest(tst_NetworkReporterServices
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NetworkReporterServices.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FakeNetworkPreferences.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeNetworkPreferences.h
    LIBS VorlixNetworkReporterParts)
