#pragma once
// Helpers for the web-view window tests: a window on the dialog base whose
// operations on the view are recorded, short timings, and a way to answer a
// modal box or prompt that the code under test runs.
#include "BaseWebViewDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>

// The production timings scaled down for tests.
inline BaseWebViewDialog::Timings ShortTimings()
{
    BaseWebViewDialog::Timings timings;
    timings.pageLoadTimeoutMs = 600;
    timings.internetCheckDelayMs = 300;
    timings.forgetCredentialsMs = 300;
    timings.renderQuestionDelayMs = 50;
    return timings;
}

// A web-view window without a web engine: every operation on the view is
// recorded in calls.
class RecordingDialog : public BaseWebViewDialog
{
    Q_OBJECT

public:
    explicit RecordingDialog(UiFacadeDefs::ApplicationUpdate aKind = UiFacadeDefs::NoUpdate, int aRelaunchCount = 0)
        : BaseWebViewDialog(nullptr, aKind, aRelaunchCount, nullptr)
    {
    }

    void ReloadPage() override { calls << QStringLiteral("ReloadPage"); }
    void ShowApplicationUpdateFrame(bool aShowLink) override
    {
        calls << QStringLiteral("ShowApplicationUpdateFrame %1").arg(aShowLink);
    }
    void HideApplicationUpdateFrame() override { calls << QStringLiteral("HideApplicationUpdateFrame"); }
    void SetUpdateText() override { calls << QStringLiteral("SetUpdateText"); }
    void StopLoadingWebPage() override
    {
        calls << QStringLiteral("StopLoadingWebPage");
        iPageLoadingStopped = true;
    }
    bool LoadErrorPage() override
    {
        calls << QStringLiteral("LoadErrorPage");
        return true;
    }
    void SetUpdateText(const QString& aText) override { calls << QStringLiteral("SetUpdateText ") + aText; }
    bool FrameIsActive(QObject*) const override { return false; }
    QUrl Url() const override { return url; }
    QString UserAgent() const override { return agent; }
    NetworkAccessManager* AccessManager() const override { return manager; }

    // The slots the view and the screens reach.
    void Invoke(const char* aSlot) { QVERIFY(QMetaObject::invokeMethod(this, aSlot, Qt::DirectConnection)); }
    void LoadFinished(bool aOk)
    {
        QVERIFY(QMetaObject::invokeMethod(this, "onLoadFinished", Qt::DirectConnection, Q_ARG(bool, aOk)));
    }
    void RenderingFailed(const QString& aMessage)
    {
        QVERIFY(QMetaObject::invokeMethod(this, "onRenderingPageFailed", Qt::DirectConnection,
                                          Q_ARG(QString, aMessage)));
    }
    void SetLoadingStopped(bool aStopped) { iPageLoadingStopped = aStopped; }
    QStringList TakeCalls()
    {
        const QStringList taken = calls;
        calls.clear();
        return taken;
    }

    QStringList calls;
    QUrl url;
    QString agent = QStringLiteral("TestAgent/1.0");
    NetworkAccessManager* manager = nullptr;
};

// Runs aAnswer on the first widget of type T that appears among aOwner's
// descendants (or, with a null owner, among the top-level widgets), from
// the event loop, for as long as the object lives.
template <class T>
class Answerer : public QObject
{
public:
    Answerer(QObject* aOwner, std::function<void(T*)> aAnswer)
        : iOwner(aOwner)
        , iAnswer(std::move(aAnswer))
    {
        iTimer.setInterval(10);
        connect(&iTimer, &QTimer::timeout, this, [this] { Poll(); });
        iTimer.start();
    }
    int Answered() const { return iAnswered; }

private:
    void Poll()
    {
        T* found = nullptr;
        if (iOwner) {
            found = iOwner->findChild<T*>();
        } else {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<T*>(widget); candidate && candidate->isVisible())
                    found = candidate;
            }
        }
        if (!found || found == iLast)
            return;
        iLast = found;
        ++iAnswered;
        iAnswer(found);
    }

    QPointer<QObject> iOwner;
    std::function<void(T*)> iAnswer;
    QTimer iTimer;
    QPointer<T> iLast;
    int iAnswered = 0;
};
