#pragma once

#include "CertificateChainVerifier.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

class QWebEngineProfile;
class QWidget;

// The text of a navigation type for log lines: "Navigation Type Link
// Clicked", "... typed", "... Form Submitted", "... back forward",
// "... reload", "... other", and "unknown" for any other value.
QString NavigationTypeToString(QWebEnginePage::NavigationType aType);

// The base of every page of the web UI (the main page, the pages made for
// new windows, the pop-up window's page):
// - Navigation policy: a page made with the open-externally flag hands its
//   first navigation to the system browser (or, once SetOpenInPopupWindow
//   was called, to openInPopupWindow) and refuses it; only http and https
//   URLs are handed over, any other is refused with a Warning. While
//   the main web-view window reports loading stopped, navigations are
//   refused. Otherwise loadingUrl is emitted for main-frame navigations and
//   the engine's own decision applies.
// - Certificate errors: a non-overridable one is refused (Error 0xa000034);
//   an unknown authority is accepted without a question when the chain
//   checks out against the program's own authorities (TlsTrust, the ones
//   its https requests trust) for the page's host; any other overridable
//   error is asked about (Error 0xa000032 with the question, unless the
//   question names "vast" or a content host; a refusal gives Error
//   0xa000033). The question ("SSL Errors: ...") says why the certificate
//   was not trusted: the program's own check's reason (a weak key or
//   digest, a name only in the subject, ...) where the engine only found
//   the authority unknown, else the engine's description. An accepted error
//   is remembered for its host, port, error kind and the digest of the leaf
//   certificate, never for a kind on every host. The three hooks let the
//   owning window hide its screen and timer around the question.
// - Console messages go to the log: "console: %1 Line number: %2 Source ID:
//   %3", Information for the info level, Warning otherwise.
// - UserAgent: the application's HTTP user agent.
// GUI thread only; the question runs a nested event loop.
class CommonWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    // One accepted certificate error.
    struct AcceptedError
    {
        QString host;
        int port = -1;
        QWebEngineCertificateError::Error error = QWebEngineCertificateError::Error(0);
        QByteArray leafDigest; // SHA-256 of the leaf certificate's DER; empty when none was given

        bool operator==(const AcceptedError& aOther) const
        {
            return host == aOther.host && port == aOther.port && error == aOther.error
                && leafDigest == aOther.leafDigest;
        }
    };

    CommonWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent);
    ~CommonWebEnginePage() override;

    // "Mozilla/5.0 (%1%2%3) AppleWebKit/538.1 (KHTML, like Gecko)
    // Chrome/53.0.2785.148 WebEngine/5.8 LODGE3/<version> Safari/538.1" and
    // " squish" with a test port above 0, from SystemConfig::GetSystemInfo.
    static QString UserAgent(int aTestPort);
    // The same from given facts.
    static QString UserAgentFor(const QString& aOs, const QString& aVersion, const QString& aArchitecture,
                                const QString& aPlatformName, const QString& aApplicationVersion, int aTestPort);
    // Whether a URL may be handed to the system browser (http or https).
    static bool MayOpenInSystemBrowser(const QUrl& aUrl);

    bool LoadingPageStopped() const;
    bool OpenInSystemBrowser() const { return iOpenInSystemBrowser; }
    // The first navigation goes to openInPopupWindow instead of the system
    // browser (a page made with the open-externally flag only).
    void SetOpenInPopupWindow(bool aPopup) { iOpenInPopupWindow = aPopup; }
    const QList<AcceptedError>& AcceptedErrors() const { return iAcceptedErrors; }
    // The entry an error would be remembered under.
    static AcceptedError KeyOf(const QWebEngineCertificateError& aError);
    // The program's own check of an unknown-authority error's chain against
    // its authorities, for the error's host; any other error is not checked
    // (not trusted, no reason).
    static CertificateChainVerifier::Result CheckWithProgramAuthorities(const QWebEngineCertificateError& aError);
    // The description of an error the question gives: the reason from
    // aVerdict when it has one, else the engine's description.
    static QString ErrorText(const QWebEngineCertificateError& aError,
                             const CertificateChainVerifier::Result& aVerdict);
    // "SSL Errors:\n\n%1\n\nDo you want to ignore these errors for this
    // host?" with ErrorText() (translated).
    static QString Question(const QWebEngineCertificateError& aError,
                            const CertificateChainVerifier::Result& aVerdict);
    // Whether a question is asked without its error report: it names "vast"
    // or one of the outside content hosts the web application embeds.
    static bool IsQuietQuestion(const QString& aQuestion);

signals:
    void loadingUrl(const QUrl& url);
    void reloadUrl(const QUrl& url);
    // The first navigation of a page made with the open-externally flag was
    // handed over (or refused); the page has no further use.
    void handedToSystemBrowser();
    // The first navigation of a page set to open in the pop-up window.
    void openInPopupWindow(const QUrl& url);

public slots:
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus aTerminationStatus, int aExitCode);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel aLevel, const QString& aMessage, int aLineNumber,
                                  const QString& aSourceID) override;
    bool certificateError(const QWebEngineCertificateError& aError) override;
    bool acceptNavigationRequest(const QUrl& aUrl, NavigationType aType, bool aIsMainFrame) override;

    virtual void SuspendSplashAndTimer(QWidget* aParentWidget);
    virtual void RestartSplashAndTimer(QWidget* aParentWidget);
    virtual void UserHasDeniedSSLErrors(QWidget* aParentWidget);

    // The page's parent when it is a widget, else null.
    QWidget* ParentWidget() const;

private:
    bool iOpenInSystemBrowser;
    bool iOpenInPopupWindow = false;
    QList<AcceptedError> iAcceptedErrors;
};
