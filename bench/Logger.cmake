# The Logger against spdlog's asynchronous file logger.
find_package(spdlog QUIET)
if(NOT spdlog_FOUND)
    message(STATUS "spdlog not found: LoggerBench is not built")
    return()
endif()
rd_add_bench(LoggerBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerBench.cpp
    LIBS VorlixCaretakerBase Qt5::Core spdlog::spdlog Threads::Threads)
