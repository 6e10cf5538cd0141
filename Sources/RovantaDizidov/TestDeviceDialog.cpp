/*
 * Builds the popup's widgets in code and turns button clicks into device signals. The nested form
 * creates and names the widgets, and the constructor then fills the fields from the given device
 * and wires the buttons. The connect and disconnect slots make a temporary device record from the
 * fields, update the shared status store and then emit, so a receiver that looks into the store
 * finds the new state. Closing is left to the owner, who is asked through closeDialog.
 */
#include "TestDeviceDialog.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "ProductTable.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr unsigned long kProductId = ProductTable::kLink;

// The program's blue buttons, with white text.
QString BlueButtonSheet()
{
    // The image is cut 3 pixels from top and bottom and 10 from the sides, the same as the border
    // widths, so the corners keep their shape while the middle stretches.
    const QString rule = QStringLiteral("border-width: 3px 10px 3px 10px; border-image: "
                                        "url(:/images/backgrounds/%1.png) 3 10 3 10 stretch stretch; color: white;");
    // Hover excludes the pressed state, so the two rules do not compete while the mouse button is
    // down.
    return QStringLiteral("QPushButton { %1 }\nQPushButton:hover:!pressed { %2 }\nQPushButton:pressed { %3 }\n"
                          "QPushButton:disabled { %4 }\n")
        .arg(rule.arg(QLatin1String("BlueButton")), rule.arg(QLatin1String("BlueButtonMouseOver")),
             rule.arg(QLatin1String("BlueButtonPressed")), rule.arg(QLatin1String("BlueButtonDisabled")));
}
} // namespace

// The pointers are not set until setupUi has run. The widgets belong to their Qt parents, not to
// this structure.
struct TestDeviceDialog::Form
{
    QLineEdit* lineEditMUID;
    QLineEdit* lineEditUSBID;
    QLineEdit* lineEditIPAddress;
    QPushButton* pushButtonDizidov;
    QPushButton* pushButtonDisconnect;
    QFrame* frameBottom;
    QPushButton* pushButtonClose;

    static QLineEdit* Field(QDialog* aDialog, const char* aName, const QString& aText)
    {
        auto* edit = new QLineEdit(aText, aDialog);
        edit->setObjectName(QLatin1String(aName));
        return edit;
    }

    static QPushButton* Button(QWidget* aParent, const char* aName, const QString& aText)
    {
        auto* button = new QPushButton(aText, aParent);
        button->setObjectName(QLatin1String(aName));
        // The sheet sits on the button itself, so the look does not depend on a style set on the
        // parent.
        button->setStyleSheet(BlueButtonSheet());
        return button;
    }

    // Widgets are created in the order they appear, which is also Qt's default order for the Tab
    // key: the three fields, the two actions, then the exit button.
    void setupUi(QDialog* aDialog)
    {
        aDialog->setObjectName(QStringLiteral("TestDeviceDialog"));
        aDialog->resize(300, 232);
        auto* layout = new QVBoxLayout(aDialog);

        auto* form = new QFormLayout;
        lineEditMUID = Field(aDialog, "lineEditMUID", QStringLiteral("TB0000K00001"));
        lineEditUSBID = Field(aDialog, "lineEditUSBID", QStringLiteral("usbid"));
        lineEditIPAddress = Field(aDialog, "lineEditIPAddress", QStringLiteral("169.254.255.1"));
        form->addRow(TestDeviceDialog::tr("MUID:"), lineEditMUID);
        form->addRow(TestDeviceDialog::tr("USBID:"), lineEditUSBID);
        form->addRow(TestDeviceDialog::tr("IP Address:"), lineEditIPAddress);
        layout->addLayout(form);

        auto* row = new QHBoxLayout;
        pushButtonDizidov = Button(aDialog, "pushButtonDizidov", TestDeviceDialog::tr("Dizidov"));
        pushButtonDisconnect = Button(aDialog, "pushButtonDisconnect", TestDeviceDialog::tr("Disconnect"));
        row->addWidget(pushButtonDizidov);
        row->addWidget(pushButtonDisconnect);
        layout->addLayout(row);
        // Takes up the spare height, which keeps the bottom frame at the lower edge.
        layout->addStretch();

        frameBottom = new QFrame(aDialog);
        frameBottom->setObjectName(QStringLiteral("frameBottom"));
        auto* bottom = new QHBoxLayout(frameBottom);
        bottom->addStretch();
        pushButtonClose = Button(frameBottom, "pushButtonClose", TestDeviceDialog::tr("Exit"));
        bottom->addWidget(pushButtonClose);
        layout->addWidget(frameBottom);
    }
};

TestDeviceDialog::TestDeviceDialog(const DeviceNav& aDevice, QWidget* aParent)
    : RoundDialog(true, true, false, aParent)
    , ui(new Form)
{
    DeviceNav::RegisterMetaTypes();
    // Has to come before the fields are filled and the buttons connected, as it creates them.
    ui->setupUi(this);
    setWindowTitle(tr("Test Device"));

    const QString muid = QString::fromStdWString(aDevice.MUID());
    const QString usbId = QString::fromStdWString(aDevice.USBID());
    const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(aDevice);
    // An empty value leaves the preset text standing, so the dialog can be used with a device that
    // has no data.
    if (!muid.isEmpty())
        ui->lineEditMUID->setText(muid);
    if (!usbId.isEmpty())
        ui->lineEditUSBID->setText(usbId);
    if (!address.isEmpty())
        ui->lineEditIPAddress->setText(address);

    // Wired by their signature texts, as the dialog's contract spells them.
    connect(ui->pushButtonDizidov, SIGNAL(clicked()), this, SLOT(onDizidov()));
    connect(ui->pushButtonDisconnect, SIGNAL(clicked()), this, SLOT(onDisconnect()));
    connect(ui->pushButtonClose, SIGNAL(clicked()), this, SLOT(onExit()));
}

TestDeviceDialog::~TestDeviceDialog()
{
    // Frees just the structure; the widgets go with the dialog, their parent.
    delete ui;
}

void TestDeviceDialog::onDizidov()
{
    // The record lives until this slot ends, so a directly connected receiver that needs it longer
    // has to take a copy. When the factory gives none, nothing is stored or announced, yet the
    // dialog still asks to be closed.
    const std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(ui->lineEditMUID->text(), ui->lineEditUSBID->text(), kProductId));
    if (device) {
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(*device, ui->lineEditIPAddress->text());
        emit deviceArrival(*device);
    }
    emit closeDialog();
}

void TestDeviceDialog::onDisconnect()
{
    const std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice(ui->lineEditMUID->text(), QString(), kProductId));
    if (device) {
        // The address is emptied before the signal, so receivers no longer find the device
        // reachable.
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(*device, QString());
        emit deviceRemoval(*device);
    }
    emit closeDialog();
}

void TestDeviceDialog::onExit()
{
    emit closeDialog();
}
