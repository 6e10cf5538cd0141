# The Logger against spdlog's asynchronous file logger.
find_package(spdlog REQUIRED)
rd_add_bench(LoggerBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerBench.cpp
    LIBS VorlixCaretakerBase Qt5::Core spdlog::spdlog Threads::Threads)
