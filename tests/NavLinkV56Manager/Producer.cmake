# The plug-ins libNavLinkV5Manager and libNavLinkV6Manager, loaded by the real
# device factory from the application folder's PlugIns.
rd_add_qtest(tst_NavLinkV56Producer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_NavLinkV56Producer.cpp
    LIBS NavUnitManager RdLogCapture
    LABEL unit)
add_dependencies(tst_NavLinkV56Producer NavLinkV5Manager NavLinkV6Manager)
