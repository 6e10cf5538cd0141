# Hostile documents from outside (entities, encodings that hide nesting)
# through the readers of device replies and the services' feed, each run in
# a child process: outcome, time and peak memory.
if(TARGET NavLinkManagerClasses)
    rd_add_bench(HostileDocumentsBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostileDocumentsBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/HostileXml.h
        LIBS NavLinkManagerClasses VorlixCaretakerCore Qt5::Core Qt5::Test)
    target_include_directories(HostileDocumentsBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
