rd_add_qtest(tst_ResourceNames
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ResourceNames.cpp
    LIBS RovantaDizidovParts WebViewShellClasses PlatformFakes RdResourceNames
    LABEL gui)
