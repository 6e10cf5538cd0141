#pragma once

// The core manager's content checks against a local service; the test's
// sources are split by concern (tst_CaretakerManagerContentHostile.cpp:
// hostile documents from the services).
#include "CacheTestSetup.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNav.h"
#include "DownloadFileCache.h"
#include "RecordingNavUnitManager.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QObject>

inline const QString kMuid = QStringLiteral("AB12CD34");

class tst_CaretakerManagerContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void peekRequest_data();
    void peekRequest();
    void skipRules_data();
    void skipRules();
    void disconnectedDevicePeek_data();
    void disconnectedDevicePeek();
    void peekAnswer_data();
    void peekAnswer();
    void packageListToCache_data();
    void packageListToCache();
    void hostilePackageLists_data();
    void hostilePackageLists();
    void peekHeadersForTheRelay();
    void peekAnswerWithoutDeviceManager();
    void inDashPrepareCycle();
    void newItemsSeries_data();
    void newItemsSeries();
    void trafficSummary();
    void hostileTrafficSummaries_data();
    void hostileTrafficSummaries();
    void canStartAutoDownloads_data();
    void canStartAutoDownloads();
    void autoDownloadStamp_data();
    void autoDownloadStamp();
    void inactivityCutOff_data();
    void inactivityCutOff();
    void periodicPeek_data();
    void periodicPeek();
    void feedTickDoesNothingElse();
    void interruptedDownloads_data();
    void interruptedDownloads();
    void cacheStarted_data();
    void cacheStarted();
    void emptyCache();
    void retryApplicationUpdate();
    void cancelRequests();
    void resumeWaitsForRequests();
    void accessors();

private:
    RecordingNavUnitManager* AddDevice(unsigned long aGroup, const QString& aMuid = kMuid,
                                       DeviceState aState = Dizidoved);
    void SetPreference(const QString& aGroup, const QString& aKey, const QString& aValue);
    // Sends the peek and waits until every request bit is clear.
    void RunPeek();

    CacheTestSetup* iSetup = nullptr;
    TestHttpServer* iServer = nullptr;
    // The packages a hostile package list names: no request may reach it.
    TestHttpServer iPackages;
    CaretakerManager* iManager = nullptr;
    CaretakerManagerTestPeer* iPeer = nullptr;
    DownloadFileCache* iCache = nullptr;
    QDateTime iNow;
    int iRandom = 0;
};
