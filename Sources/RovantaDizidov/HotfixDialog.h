#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class CaretakerManager;
class QComboBox;
class QLabel;
class QPushButton;

// Offers a hotfix installer listed in the configuration feed's table
// "table:hotfix": <hotfix url="...%1..."> gives the download address pattern,
// <installer language="" key="" langid=""> the installers (shown in the
// selector in their order), <mapping locale="" key=""> the locale mappings.
// Install emits install(pattern with the chosen installer's key); Cancel or
// Escape emits cancel; closing from the window frame is refused. The dialog
// never closes itself: its owner does, after either signal. Main thread.
class HotfixDialog : public QDialog
{
    Q_OBJECT

public:
    struct Installer
    {
        QString language;
        QString key;
        unsigned languageId = 0;
    };
    struct Mapping
    {
        QString locale;
        QString key;
    };

    explicit HotfixDialog(CaretakerManager* aManager, QWidget* aParent = nullptr);
    ~HotfixDialog() override;

    // Reads the hotfix table of the manager's current configuration feed.
    void ParseConfigurationFeed();

    QString UrlPattern() const { return iUrlPattern; }
    const QList<Installer>& Installers() const { return iInstallers; }
    const QList<Mapping>& Mappings() const { return iMappings; }
    QComboBox* InstallerSelector() const;
    QPushButton* InstallButton() const;

    void accept() override;
    void reject() override;

signals:
    void cancel();
    void install(const QString& aURL);

public slots:
    void onCancel();
    void onInstall();
    void onLinkActivated(const QString& aLink);

protected:
    void closeEvent(QCloseEvent* aEvent) override;

private:
    struct Form;
    Form* ui;
    CaretakerManager* iManager;
    QString iUrlPattern;
    QList<Installer> iInstallers;
    QList<Mapping> iMappings;
};
