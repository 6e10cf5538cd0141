/*
 * Gives calls to a UiFacade a place to end: each override has an empty body or returns false, so a
 * window can drive it without a web view. No state is kept, so the order of calls does not matter
 * and nothing shown is ever reported back. A test's derived class replaces single overrides and
 * inherits the rest.
 */
#pragma once

// A web-UI controller that does nothing: the main window's tests derive
// their recording controllers from it and override only what they watch.

#include "UiFacade.h"

class NullUiFacade : public UiFacade
{
public:
    explicit NullUiFacade(QObject* aParent = nullptr)
        : UiFacade(aParent)
    {
    }

    void ShowWebView(const QString&, NetworkAccessManager*, UiFacadeDefs::ApplicationUpdate, const QString&, bool, int,
                     QWidget*) override
    {
    }
    void ShowWebView() override {}
    void SendApplicationUpdateAvailable(const QString&, bool) override {}
    void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate) override {}
    void CloseWebView(bool) override {}
    // Stays false even after ShowWebView(); a test that needs an active web UI has to override it.
    bool IsDesktopAppActive() const override { return false; }
    bool IsSplashScreenActive() const override { return false; }
    void ShowNoInternetSplashScreen(QWidget*) override {}
    void ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported, QWidget*) override {}
    void CloseDeviceNotSupportedSplashScreen() override {}
    void ActiveSplashSreen() override {}
    void CloseNoInternetSplashScreen() override {}
    void SetReportingState(bool) override {}
    void SendInternetStatus(bool) override {}
    void SetRescueProgress(bool, const QString&) override {}
    void SetMessageText(UiFacadeDefs::ApplicationMessage, const QString&) override {}
    void SetProxyUsernameAndPassword(const QString&, const QString&) override {}
    void SetUrl(const QUrl&) override {}

private:
    // Private, yet a derived class can still override these; it just cannot call the versions
    // here.
    void onStatus(const QByteArray&) override {}
    void onValidating(bool) override {}
    void onDeviceStateChanged(const DeviceNav&, const QString&, const QString&, const QString&, bool) override {}
    void onDeviceAssociation(bool) override {}
    void onAuthenticationSubstitutionTokenResponse(int, const QByteArray&) override {}
    void onRemoveModalState() override {}
    void onRequestUserLogin() override {}
    void onCancelDownloadsRequestSuccessful(bool) override {}
};
