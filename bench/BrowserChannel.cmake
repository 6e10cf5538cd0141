# The browser channel and the status path, each against a named peer in the
# same run (see the header of BrowserChannelBench.cpp).
rd_add_bench(BrowserChannelBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserChannelBench.cpp
    LIBS VorlixCaretakerCore Qt5::Core Qt5::Network Qt5::Xml)
