/*
 * Decides for a web page which navigations go ahead and which certificate errors are accepted, and
 * builds the user agent string. Both decisions answer calls from the engine: true lets the load
 * continue, false stops it. A certificate error that can be overridden goes first to the program's
 * own check, then to the errors already accepted on this page, and reaches the user when neither
 * settles it. The check's verdict is carried into the question, so that its reason is what the
 * user reads. The hand-over flag is used up by the first navigation, while accepted errors stay
 * listed as long as the page lives.
 */
#include "CommonWebEnginePage.h"

#include "CertificateChainVerifier.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "RovantaWebViewDialog.h"
#include "SSLMessageBox.h"
#include "SystemConfig.h"
#include "TlsTrust.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {

// Certificate questions about these hosts, or about ad video ("vast"), are
// asked without an error report: the web application embeds their content
// and their certificate trouble is no fault of the application's.
QStringList QuietCertificateHosts()
{
    // The entries are built from the domain at each call. With a domain of "example.com" the list
    // holds "cdn.example.com" and its siblings, but not "example.com" alone.
    const QString domain = QLatin1String(RVL_GLOBALS::gMakerDomain);
    return {QStringLiteral("vast"), QStringLiteral("cdn.") + domain, QStringLiteral("static.") + domain,
            QStringLiteral("media.") + domain, QStringLiteral("assets.") + domain};
}

// GetSystemInfo fills three values at once; the version alone is kept, as the extra text of the
// certificate error reports.
QString OsVersion()
{
    QString os;
    QString version;
    QString architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    return version;
}

} // namespace

QString NavigationTypeToString(QWebEnginePage::NavigationType aType)
{
    // Switching on the plain number lets a value outside the listed ones, such as 6, reach the
    // default instead of being taken for a known type.
    switch (int(aType)) {
    case 0: return QStringLiteral("Navigation Type Link Clicked");
    case 1: return QStringLiteral("Navigation Type typed");
    case 2: return QStringLiteral("Navigation Type Form Submitted");
    case 3: return QStringLiteral("Navigation Type back forward");
    case 4: return QStringLiteral("Navigation Type reload");
    case 5: return QStringLiteral("Navigation Type other");
    default: return QStringLiteral("unknown");
    }
}

// The flag is good for one navigation: acceptNavigationRequest clears it, so OpenInSystemBrowser()
// returns false from then on.
CommonWebEnginePage::CommonWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent)
    : QWebEnginePage(aProfile, aParent)
    , iOpenInSystemBrowser(aOpenInSystemBrowser)
{
}

CommonWebEnginePage::~CommonWebEnginePage() = default;

// Depends on its arguments alone, so any platform's string can be produced on any machine. For
// example "Windows", "10.0" and "x64" give "(Windows NT 10.0; WOW64)" as the first bracket.
QString CommonWebEnginePage::UserAgentFor(const QString& aOs, const QString& aVersion, const QString& aArchitecture,
                                          const QString& aPlatformName, const QString& aApplicationVersion,
                                          int aTestPort)
{
    QString platform;
    if (aOs == QLatin1String("Windows"))
        platform = QStringLiteral("Windows NT");
    else if (aOs == QLatin1String("MacOSX"))
        platform = QStringLiteral("Macintosh; Intel Mac OS X");
    else
        platform = QStringLiteral("%1 Linux").arg(aPlatformName == QLatin1String("xcb") ? QStringLiteral("X11; ")
                                                                                          : QStringLiteral("Unknown; "));
    // The separating space belongs to the version, so an empty version leaves no gap before the
    // architecture or the closing bracket.
    const QString version = aVersion.isEmpty() ? QString() : QLatin1Char(' ') + aVersion;
    // Stays empty for an architecture not matched below, and the string then simply has no such
    // part.
    QString architecture;
    if (aArchitecture == QLatin1String("x64"))
        architecture = QStringLiteral("; WOW64");
    else if (aArchitecture == QLatin1String("x86_64") || aArchitecture == QLatin1String("intel_x86_64"))
        architecture = QStringLiteral("; x86_64");
    else if (aArchitecture == QLatin1String("i686") || aArchitecture == QLatin1String("intel_i686"))
        architecture = QStringLiteral("; i686");
    // All eight values go in with one arg() call: they are filled in a single pass, so a percent
    // sign inside a value is not taken for a place marker. %4 stands twice and gets the same
    // number both times.
    return QStringLiteral("Mozilla/5.0 (%1%2%3) AppleWebKit/%4 (KHTML, like Gecko) Chrome/%6 WebEngine/%7 "
                          "LODGE3/%5 Safari/%4%8")
        .arg(platform, version, architecture, QStringLiteral("538.1"), aApplicationVersion,
             QStringLiteral("53.0.2785.148"), QStringLiteral("5.8"),
             aTestPort > 0 ? QStringLiteral(" squish") : QString());
}

QString CommonWebEnginePage::UserAgent(int aTestPort)
{
    QString os;
    QString version;
    QString architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    const QString agent = UserAgentFor(os, version, architecture, QGuiApplication::platformName(),
                                       QCoreApplication::applicationVersion(), aTestPort);
    RD_DEBUG_AS("CommonWebEnginePage::UserAgent", QStringLiteral("the user agent %1").arg(agent));
    return agent;
}

bool CommonWebEnginePage::MayOpenInSystemBrowser(const QUrl& aUrl)
{
    // The host is required as well as the scheme: "https:page" has the right scheme but no host,
    // and is refused.
    const QString scheme = aUrl.scheme().toLower();
    return aUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !aUrl.host().isEmpty();
}

QWidget* CommonWebEnginePage::ParentWidget() const
{
    // Null for a page without a widget as parent; the message box and the hooks are then given
    // null.
    return qobject_cast<QWidget*>(parent());
}

bool CommonWebEnginePage::LoadingPageStopped() const
{
    // Only a page whose direct parent is the dialog can be stopped; with any other parent, or
    // none, the answer is false.
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(parent()))
        return dialog->LoadingPageStopped();
    return false;
}

bool CommonWebEnginePage::acceptNavigationRequest(const QUrl& aUrl, NavigationType aType, bool aIsMainFrame)
{
    RD_DEBUG(QStringLiteral("url %1, %2, main frame %3, user agent %4, storage %5, local storage %6")
                 .arg(LogRedaction::Url(aUrl), NavigationTypeToString(aType))
                 .arg(aIsMainFrame)
                 .arg(profile()->httpUserAgent(), profile()->storageName())
                 .arg(settings()->testAttribute(QWebEngineSettings::LocalStorageEnabled)));
    if (iOpenInSystemBrowser) {
        // Cleared before the signals below go out, so a navigation started by a receiver is not
        // handed over a second time.
        iOpenInSystemBrowser = false;
        // The pop-up window gets the URL under the same test as the system browser; the pop-up
        // flag alone does not let another scheme through.
        if (MayOpenInSystemBrowser(aUrl) && iOpenInPopupWindow) {
            RD_DEBUG(QStringLiteral("opening in the pop-up window"));
            emit openInPopupWindow(aUrl);
        } else if (MayOpenInSystemBrowser(aUrl)) {
            RD_DEBUG(QStringLiteral("opening in the system browser"));
            QDesktopServices::openUrl(aUrl);
        } else {
            RD_WARNING(QStringLiteral("not opening %1 in another window: only http and https are")
                           .arg(LogRedaction::Url(aUrl)));
        }
        // Emitted on all three paths, the refused one included, and after openInPopupWindow, so an
        // owner that drops the page on this signal has already received the URL.
        emit handedToSystemBrowser();
        return false;
    }
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(parent())) {
        if (dialog->LoadingPageStopped()) {
            RD_DEBUG(QStringLiteral("page loading is stopped, navigation refused"));
            return false;
        }
    }
    // Sent before the base class decides, so a receiver can hear of a URL that is refused after
    // all. Frames inside the page send nothing.
    if (aIsMainFrame)
        emit loadingUrl(aUrl);
    return QWebEnginePage::acceptNavigationRequest(aUrl, aType, aIsMainFrame);
}

CommonWebEnginePage::AcceptedError CommonWebEnginePage::KeyOf(const QWebEngineCertificateError& aError)
{
    AcceptedError key;
    key.host = aError.url().host().toLower();
    key.port = aError.url().port(aError.url().scheme() == QLatin1String("https") ? 443 : 80);
    key.error = aError.error();
    const QList<QSslCertificate> chain = aError.certificateChain();
    // With an empty chain the digest stays empty, and such errors match each other by host, port
    // and kind alone. With a certificate, a changed leaf gives a new key and so a new question.
    if (!chain.isEmpty())
        key.leafDigest = chain.first().digest(QCryptographicHash::Sha256);
    return key;
}

CertificateChainVerifier::Result
CommonWebEnginePage::CheckWithProgramAuthorities(const QWebEngineCertificateError& aError)
{
    // The engine checks against a list of its own. Its complaint that the
    // authority is unknown is settled by the program's own list; anything
    // else the engine found (a name that does not match, a date) stands.
    if (aError.error() != QWebEngineCertificateError::CertificateAuthorityInvalid)
        return CertificateChainVerifier::Result();
    // An untrusted result carries a reason, which ErrorText prefers to the engine's description;
    // the empty result returned above leaves the engine's words in place.
    const CertificateChainVerifier::Result result =
        CertificateChainVerifier::Verify(aError.certificateChain(), aError.url().host(), TlsTrust::Authorities());
    if (!result.trusted)
        RD_DEBUG_AS("CommonWebEnginePage::CheckWithProgramAuthorities",
                    QStringLiteral("not trusted by the program either: %1").arg(result.reason));
    return result;
}

QString CommonWebEnginePage::ErrorText(const QWebEngineCertificateError& aError,
                                       const CertificateChainVerifier::Result& aVerdict)
{
    // The engine reports a weak key, a weak digest or a name found only in
    // the subject as an unknown authority too: the program's own check says
    // what is wrong with the certificate.
    return aVerdict.reason.isEmpty() ? aError.errorDescription() : aVerdict.reason;
}

QString CommonWebEnginePage::Question(const QWebEngineCertificateError& aError,
                                      const CertificateChainVerifier::Result& aVerdict)
{
    return tr("SSL Errors:\n\n%1\n\nDo you want to ignore these errors for this host?").arg(ErrorText(aError, aVerdict));
}

bool CommonWebEnginePage::IsQuietQuestion(const QString& aQuestion)
{
    // A case-sensitive search through the whole question, the reason or description included, not
    // a comparison with the URL's host.
    for (const QString& host : QuietCertificateHosts()) {
        if (aQuestion.contains(host))
            return true;
    }
    return false;
}

bool CommonWebEnginePage::certificateError(const QWebEngineCertificateError& aError)
{
    // className() goes through the virtual metaObject(), so a derived class with its own Q_OBJECT
    // logs under its own name. The array is kept in a variable because the log calls take a
    // pointer into it.
    const QByteArray function = QByteArray(metaObject()->className()) + "::onSslErrors";
    QWidget* parentWidget = ParentWidget();
    const int code = int(aError.error());

    // Comes before the program's own check and the remembered errors, so neither can let such an
    // error pass.
    if (!aError.isOverridable()) {
        UserHasDeniedSSLErrors(parentWidget);
        RD_ERROR_AS(function.constData(), 0xa000034, ErrorExtras::Text(OsVersion()),
                    QStringLiteral("SSL Errors:\n\n%1\n").arg(aError.errorDescription())
                        + QStringLiteral("SSL error could not be ignored"));
        return false;
    }

    const CertificateChainVerifier::Result verdict = CheckWithProgramAuthorities(aError);
    if (verdict.trusted) {
        RD_DEBUG_AS(function.constData(),
                    QStringLiteral("The certificate of %1 comes from an authority the program trusts, accepted")
                        .arg(LogRedaction::Url(aError.url())));
        return true;
    }

    // Taken before the question, so that what is remembered later is exactly what was looked up
    // here.
    const AcceptedError key = KeyOf(aError);
    if (iAcceptedErrors.contains(key)) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("The error is already in the list, Error :%1").arg(code));
        return true;
    }

    // From here on exactly one of RestartSplashAndTimer and UserHasDeniedSSLErrors follows,
    // depending on the answer.
    SuspendSplashAndTimer(parentWidget);
    QString question = Question(aError, verdict);
    if (!IsQuietQuestion(question))
        RD_ERROR_AS(function.constData(), 0xa000032, ErrorExtras::Text(OsVersion()), question);

    // exec() runs a nested event loop in which the parent may be destroyed and the box with it.
    // The guarded pointer then turns null, which counts as a refusal below.
    QPointer<SSLMessageBox> box = new SSLMessageBox(question, parentWidget);
    box->setFocusPolicy(Qt::StrongFocus);
    if (parentWidget)
        parentWidget->activateWindow();
    box->show();
    box->activateWindow();
    box->raise();
    box->setFocus(Qt::OtherFocusReason);
    box->exec();

    bool accepted = false;
    if (box && box->IsYesButton()) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("User ignoring ssl errors"));
        // Only a yes is remembered; after a refusal the same error leads to a new question.
        iAcceptedErrors.append(key);
        RestartSplashAndTimer(parentWidget);
        accepted = true;
    } else {
        UserHasDeniedSSLErrors(parentWidget);
        // This report is made for the quiet hosts too: IsQuietQuestion holds back just the one
        // before the question.
        question += QStringLiteral(" user did not accept the SSL error");
        RD_ERROR_AS(function.constData(), 0xa000033, ErrorExtras::Text(OsVersion()), question);
    }
    if (box) {
        box->setParent(nullptr);
        delete box;
    }
    return accepted;
}

void CommonWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel aLevel, const QString& aMessage,
                                                   int aLineNumber, const QString& aSourceID)
{
    // The three texts are filled in together, so a "%2" written by the page's script in its
    // message stays as it is.
    const QString text = QStringLiteral("console: %1 Line number: %2 Source ID: %3")
                             .arg(aMessage, QString::number(aLineNumber), aSourceID);
    if (aLevel == InfoMessageLevel)
        RD_INFO(text);
    else
        RD_WARNING(text);
}

void CommonWebEnginePage::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus aTerminationStatus,
                                                    int aExitCode)
{
    // The end of the render process is only logged; nothing is reloaded or closed here.
    RD_DEBUG(QStringLiteral("RenderProcessTerminationStatus is %1, Exit Code is %2")
                 .arg(int(aTerminationStatus)).arg(aExitCode));
}

// This hook and the two below do nothing here, so a page whose window has no splash screen or
// timer need not override them. Overrides must accept a null widget.
void CommonWebEnginePage::SuspendSplashAndTimer(QWidget*)
{
}

void CommonWebEnginePage::RestartSplashAndTimer(QWidget*)
{
}

// Also called for an error that cannot be overridden, where SuspendSplashAndTimer has not run
// before it.
void CommonWebEnginePage::UserHasDeniedSSLErrors(QWidget*)
{
}
