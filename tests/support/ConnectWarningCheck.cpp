#include "ConnectWarningCheck.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QtTest/QtTest>

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<QtMessageHandler> sQtTestHandler{nullptr};
QMutex sOtherThreadsMutex;
QStringList sOtherThreads; // failing warnings of other threads, under the mutex

bool OnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void Handle(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    if (QtMessageHandler qtTest = sQtTestHandler.load())
        qtTest(aType, aContext, aMessage);
    QByteArray text;
    if (ConnectWarningCheck::IsConnectWarning(aType, aMessage))
        text = "QObject::connect warning: ";
    else if (ConnectWarningCheck::IsReplyWarning(aType, aMessage))
        text = "network reply warning: ";
    else
        return;
    text += aMessage.toLocal8Bit();
    if (OnMainThread()) {
        QTest::qFail(text.constData(), aContext.file ? aContext.file : __FILE__, aContext.file ? aContext.line : __LINE__);
        return;
    }
    QMutexLocker locker(&sOtherThreadsMutex);
    sOtherThreads << QString::fromLocal8Bit(text);
}
} // namespace

bool ConnectWarningCheck::IsConnectWarning(QtMsgType aType, const QString& aMessage)
{
    // Qt's own X11 tray icon connects by name to a signal of the xcb
    // platform's native interface; on the offscreen platform of the tests
    // that signal does not exist. Not a connection of ours.
    static const QString qtTrayWatcher =
        QStringLiteral("QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)");
    return aType == QtWarningMsg && aMessage.startsWith(QLatin1String("QObject::connect"))
        && aMessage != qtTrayWatcher;
}

bool ConnectWarningCheck::IsReplyWarning(QtMsgType aType, const QString& aMessage)
{
    return aType == QtWarningMsg
        && aMessage == QLatin1String("QNetworkReplyImplPrivate::error: Internal problem, this method must only be "
                                     "called once.");
}

int ConnectWarningCheck::RunTests(QObject* aTest, int aArgc, char** aArgv)
{
    // QTest::qExec is exactly these three steps; Qt Test installs its
    // message handler in qInit and removes it in qCleanup.
    QTest::qInit(aTest, aArgc, aArgv);
    sQtTestHandler.store(qInstallMessageHandler(&Handle));
    int failed = QTest::qRun();
    qInstallMessageHandler(sQtTestHandler.exchange(nullptr));

    QStringList otherThreads;
    {
        QMutexLocker locker(&sOtherThreadsMutex);
        otherThreads.swap(sOtherThreads);
    }
    for (const QString& text : qAsConst(otherThreads))
        std::printf("FAIL!  : %s (on another thread)\n", qPrintable(text));
    std::fflush(stdout);
    if (!otherThreads.isEmpty() && failed == 0)
        failed = 1;
    QTest::qCleanup();
    return failed;
}

// The linker's --wrap option sends every call of QTest::qExec(QObject*, int,
// char**) in a test program here (see RdTestRunner in CMakeLists.txt).
extern "C" int __wrap__ZN5QTest5qExecEP7QObjectiPPc(QObject* aTest, int aArgc, char** aArgv)
{
    return ConnectWarningCheck::RunTests(aTest, aArgc, aArgv);
}
