#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QDateTime>
#include <QString>

// The one parser of HTTP date texts of the download cache and the relay.
// Known formats are tried first in the C locale, then the framework's own
// date forms. The result is in local time (no zone is applied), so results
// are only compared with other results of this parser.
class VORLIXCARETAKERPROXY_EXPORT HttpDate
{
public:
    enum Match { NoMatch, KnownFormat, BuiltInFormat };

    // Invalid for an empty text or a text no format accepts.
    static QDateTime Parse(const QString& aText, Match* aMatch = nullptr);
};
