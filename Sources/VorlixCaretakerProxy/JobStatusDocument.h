#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

// The job-status document the download cache reports its progress in:
//
//   <jobstatus deviceid="MUID">
//     <job id="0" status="in-progress" starttime="0" endtime="0"
//          progress="5025" eta="42"/>
//     <proxystatus bytesToDownload=".." bytesDownloaded=".." percentage="5025"/>
//   </jobstatus>
//
// progress and percentage are hundredths of a percent (0 to 10000).
class VORLIXCARETAKERPROXY_EXPORT JobStatusDocument
{
public:
    struct Values {
        QString deviceId;
        QString status;            // "pending", "in-progress" or "success"
        int progress = 0;
        quint64 eta = 0;           // seconds
        quint64 bytesToDownload = 0;
        qint64 bytesDownloaded = 0;
    };

    static QByteArray Write(const Values& aValues);
};
