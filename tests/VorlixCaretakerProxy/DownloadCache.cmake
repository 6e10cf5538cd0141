# Tests of the download cache.

set(_dc_src ${CMAKE_SOURCE_DIR}/Sources/VorlixCaretakerProxy)
set(_dc_pure
    ${_dc_src}/CacheTypes.cpp
    ${_dc_src}/Md5XFile.cpp
    ${_dc_src}/HttpDate.cpp
    ${_dc_src}/CacheStatusDocument.cpp
    ${_dc_src}/JobStatusDocument.cpp)

if(TARGET VorlixCaretakerProxy)
    set(_dc_formats_libs VorlixCaretakerProxy Qt5::Xml)
else()
    # Until the proxy library exists, the file formats are built on their own.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/dc_interim/VorlixCaretakerProxyExport.h
        "#pragma once\n#define VORLIXCARETAKERPROXY_EXPORT\n")
    add_library(DownloadCacheFormatsInterim STATIC ${_dc_pure})
    target_include_directories(DownloadCacheFormatsInterim PUBLIC
        ${_dc_src} ${CMAKE_CURRENT_BINARY_DIR}/dc_interim)
    target_link_libraries(DownloadCacheFormatsInterim PUBLIC Qt5::Core PRIVATE rd_settings)
    set(_dc_formats_libs DownloadCacheFormatsInterim)
endif()

rd_add_qtest(tst_CacheFormats
    SOURCES tst_CacheFormats.cpp ChecksumFixture.cpp ChecksumFixture.h
    LIBS ${_dc_formats_libs}
    LABEL unit)
