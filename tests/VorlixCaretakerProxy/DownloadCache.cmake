# Tests of the download cache.

set(_dc_formats_libs VorlixCaretakerProxy Qt5::Xml)

rd_add_qtest(tst_CacheFormats
    SOURCES tst_CacheFormats.cpp ChecksumFixture.cpp ChecksumFixture.h
    LIBS ${_dc_formats_libs}
    LABEL unit)

rd_add_qtest(tst_CacheValidation
    SOURCES tst_CacheValidation.cpp ChecksumFixture.cpp ChecksumFixture.h
    LIBS VorlixCaretakerProxy
    LABEL unit)
