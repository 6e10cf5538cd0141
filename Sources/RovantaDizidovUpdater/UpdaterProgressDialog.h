#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>

namespace Ui {
class UpdaterProgressDialog;
}
class UpdaterIconWidget;

// The small dialog the updater shows while the installer runs: a centred
// message above a turning ring (UpdaterIconWidget), with the application's
// icon as its window icon.
//
// The user cannot close it: close requests and keys (Escape included) are
// ignored. Run() turns the spinner and runs the dialog modally until
// Dismiss() stops the spinner, hides and closes it and cuts its
// connections.
class UpdaterProgressDialog : public QDialog
{
    Q_OBJECT

public:
    UpdaterProgressDialog(const QString& aTitle, const QString& aMessage, QWidget* aParent = nullptr);
    ~UpdaterProgressDialog() override;

    void Run();
    void Dismiss();

    UpdaterIconWidget* Spinner() const;
    // The application's icon: the window icon of the updater's windows.
    static QIcon ApplicationIcon();
    QString Message() const;
    // Shows a new message, wrapped at 360 pixels or more and centred; the
    // dialog grows to show the whole of it.
    void SetMessage(const QString& aMessage);

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    std::unique_ptr<Ui::UpdaterProgressDialog> iUi;
};
