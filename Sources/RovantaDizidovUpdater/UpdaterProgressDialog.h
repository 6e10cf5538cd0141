#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class UpdaterProgressDialog;
}
class UpdaterIconWidget;

// The small dialog the updater shows while the installer runs: a centred
// message above a turning ring (UpdaterIconWidget).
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
    QString Message() const;

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    std::unique_ptr<Ui::UpdaterProgressDialog> iUi;
};
