# Tests of the download cache. The unit tests need nothing but the library;
# the download tests run a real nginx or the scripted fault peer
# (tests/peers/cache_fault_peer.py) on 127.0.0.1.
rd_add_qtest(tst_CacheFormats
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CacheFormats.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.h
    LIBS VorlixCaretakerProxy Qt5::Xml RdHostileXml
    LABEL unit)

rd_add_qtest(tst_CacheValidation
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CacheValidation.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.h
    LIBS VorlixCaretakerProxy
    LABEL unit)

rd_add_qtest(tst_CachedItem
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CachedItem.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)

rd_add_qtest(tst_DownloadFileCache
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_DownloadFileCache.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_DownloadFileCache.h
            ${CMAKE_CURRENT_LIST_DIR}/tst_DownloadFileCacheQueries.cpp
    LIBS VorlixCaretakerProxy
    LABEL unit)

set(_dc_setup ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/CacheTestSetup.h
              ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ChecksumFixture.h)
rd_add_qtest(tst_CacheDownloads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CacheDownloads.cpp ${_dc_setup}
    LIBS VorlixCaretakerProxy RdTestSupport
    LABEL integration
    TIMEOUT 180)
rd_add_qtest(tst_CacheFaults
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_CacheFaults.cpp ${_dc_setup}
            ${CMAKE_CURRENT_LIST_DIR}/FaultPeer.cpp ${CMAKE_CURRENT_LIST_DIR}/FaultPeer.h
    LIBS VorlixCaretakerProxy RdTestSupport RdLogCapture
    LABEL integration
    TIMEOUT 180)
