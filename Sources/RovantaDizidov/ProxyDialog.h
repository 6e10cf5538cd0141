#pragma once

#include <QDialog>
#include <QString>

// The proxy credentials prompt. Interim least form (name, constructor, the
// operations the main window calls) until the settings and dialogs of the
// program are built: it shows no fields yet and is never accepted.
class ProxyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyDialog(QWidget* aParent = nullptr);

    // Places the prompt inside the available desktop area and runs it
    // modally; 1 when accepted.
    int ShowDialogAndFixGeometry();
    QString Username() const { return iUsername; }
    QString Password() const { return iPassword; }

private:
    QString iUsername;
    QString iPassword;
};
