// The facade's meta-object: its signals, then its notice slots, in the order
// and with the signatures and parameter names the main program and the UI
// plug-in rely on (connections by signature text).

#include "UiFacade.h"

#include <QMetaMethod>
#include <QtTest>

// Reads only the static meta-object, so no facade is ever constructed and no plug-in is loaded.
class tst_UiFacade : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectOrder();
};

void tst_UiFacade::metaObjectOrder()
{
    // One entry per method, in moc's order: signals first, then slots, each group as declared.
    // Adding, moving or renaming a signal, slot or parameter in UiFacade needs the same change
    // here. Types are in normalised form, so a const QString& parameter reads "QString". The
    // onDeviceStateChanged entry is two adjacent literals that the compiler joins, so no comma
    // belongs between them.
    const QStringList expected = {
        "signal daLaunched()",
        "signal close()",
        "signal unloadPlugin()",
        "signal trigger()",
        "signal refreshNewItems()",
        "signal statusStart(int aInterval)",
        "signal statusStop()",
        "signal progressStart(int aInterval)",
        "signal progressStop()",
        "signal downloadsPause()",
        "signal downloadsResume()",
        "signal downloadAndInstall()",
        "signal testDone(ushort aPort)", // quint16, as the meta-object normalises it
        "signal deviceAssociate(QString aUserid)",
        "signal authenticationSubstitutionTokenRequest(QByteArray aRequest)",
        "signal accountSelected(QString aMUID)",
        "signal authorizationTokenRecieved(QByteArray aAuthorizationToken)",
        "signal updateApplication(QString aLink)",
        "signal localeChange()",
        "signal loginStatus(bool aUserLoggedin)",
        "signal lastCommunication()",
        "signal checkInternetDizidovion()",
        "signal proxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator)",
        "signal proxyAuthenticationRequiredWebEngine(QUrl aURL, QAuthenticator* aAuthenticator, QString aProxyString)",
        "signal requestCancelDownloads()",
        "signal relaunchWebView()",
        "signal applicationUpdateIgnored()",
        "signal splashScreenOpened()",
        "private slot onStatus(QByteArray aStatus)",
        "private slot onValidating(bool aValidating)",
        "private slot onDeviceStateChanged(DeviceNav aDevice, QString aChangedDate, QString aRSID, QString aVehicleInfo, "
        "bool aCancelDownloadsSupported)",
        "private slot onDeviceAssociation(bool aSuccess)",
        "private slot onAuthenticationSubstitutionTokenResponse(int aStatusCode, QByteArray aResponse)",
        "private slot onRemoveModalState()",
        "private slot onRequestUserLogin()",
        "private slot onCancelDownloadsRequestSuccessful(bool aCancelled)",
    };

    const QMetaObject& meta = UiFacade::staticMetaObject;
    // The base class is checked first, because the loop below leaves out inherited methods and
    // would not notice a different one.
    QCOMPARE(QByteArray(meta.superClass()->className()), QByteArray("QObject"));
    QStringList actual;
    // Starting at methodOffset() skips what QObject contributes, such as destroyed() and
    // deleteLater(). A default argument on a signal or slot would show up as an extra entry, since
    // moc lists the shorter form as a method of its own.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QString kind;
        // Only private access is spelled out: a public or protected slot both read "slot", and an
        // invokable method that is neither signal nor slot reads "method". Any of these would fail
        // against the list above.
        if (method.methodType() == QMetaMethod::Signal)
            kind = QStringLiteral("signal");
        else if (method.methodType() == QMetaMethod::Slot)
            kind = method.access() == QMetaMethod::Private ? QStringLiteral("private slot") : QStringLiteral("slot");
        else
            kind = QStringLiteral("method");
        QStringList parameters;
        // Joins the normalised type and the declared name, so "int" and "aInterval" become "int
        // aInterval". With no parameters the list stays empty and the brackets close at once, as
        // in "signal close()".
        for (int p = 0; p < method.parameterCount(); ++p)
            parameters << QString::fromLatin1(method.parameterTypes().at(p) + ' ' + method.parameterNames().at(p));
        actual << QStringLiteral("%1 %2(%3)").arg(kind, QString::fromLatin1(method.name()), parameters.join(", "));
    }
    // Compares the lists as a whole, so order and length count as well as the texts.
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(tst_UiFacade)
#include "tst_UiFacade.moc"
