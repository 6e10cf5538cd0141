/*
 * Stands in for a real status window by handing the base class plain widgets through its virtual
 * accessors and storing what the base class passes back, so a test can read both directly.
 */
#pragma once
// A status dialog for tests: the smallest form CommonMainDialog fills (a
// message label, a relay-counter label, a marker frame and one configurable
// button), and a record of every RefreshUI with the state it showed.
#include "CommonMainDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

class StatusDialogStub : public CommonMainDialog
{
public:
    // The base constructor runs before these widgets exist, and virtual calls made during it do
    // not reach the overrides below. Each widget has the dialog as parent, which deletes it.
    explicit StatusDialogStub(QWidget* aParent = nullptr, const DeviceNav& aDevice = DeviceNav::NoDevice(),
                              ChangeApplicationState::Delays aDelays = ChangeApplicationState::Delays())
        : CommonMainDialog(aDevice, false, false, false, aParent, aDelays)
        , iMessage(new QLabel(this))
        , iPerf(new QLabel(this))
        , iMarker(new QFrame(this))
        , iButton(new QPushButton(QStringLiteral("Support"), this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(iMessage);
        layout->addWidget(iPerf);
        layout->addWidget(iMarker);
        layout->addWidget(iButton);
        iMessage->setObjectName(QStringLiteral("messageArea"));
        iMarker->setObjectName(QStringLiteral("marker"));
        iButton->setObjectName(QStringLiteral("configurable"));
        connect(iButton, &QPushButton::clicked, this, &CommonMainDialog::onConfigurableButtonClicked);
    }

    // Grows by one entry per call, repeats included, so both the order and the number of refreshes
    // can be checked.
    QList<ApplicationState> shown; // DisplayedState() at every RefreshUI
    QList<ConfigurationItem> menuItems;

    // Replaces the list, so just the latest menu is kept.
    void SetMenuItems(const QList<ConfigurationItem>& aItems) override { menuItems = aItems; }
    void RefreshUI() override { shown << DisplayedState(); }
    QLabel* PerfInfoLabel() override { return iPerf; }
    QLabel* MessageAreaLabel() override { return iMessage; }
    QWidget* DeviceDizidovionMarkerFrame() override { return iMarker; }
    QString ProgressText(const ProgressReport& aReport) override
    {
        // With 3 of 10 jobs finished this gives "3 of 10".
        return QStringLiteral("%1 of %2").arg(aReport.iFinishedJobCount).arg(aReport.iJobCount);
    }
    QString ConfigurableButtonLink(QObject* aButton) override
    {
        // The address is on this machine; another sender gets a null string.
        return aButton == iButton ? QStringLiteral("http://127.0.0.1:9/support") : QString();
    }

    QLabel* iMessage;
    QLabel* iPerf;
    QFrame* iMarker;
    QPushButton* iButton;
};
