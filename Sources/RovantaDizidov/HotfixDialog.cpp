/*
 * Offers a choice of installers by language and reports the decision by signals, without closing
 * itself. ParseConfigurationFeed() has to run before the selector has entries; it fills the list
 * of installers and the combo box side by side. Both buttons go through the overridden accept()
 * and reject(), so keyboard and mouse end in the same handlers. onInstall() joins the chosen
 * installer's key with the address pattern from the feed and emits the result.
 */
#include "HotfixDialog.h"

#include "BoundedXmlReader.h"
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
#include "Log.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Pointers to the child widgets, which the dialog owns as their Qt parent; the destructor frees
// only this struct.
struct HotfixDialog::Form
{
    QLabel* labelHotfix;
    QComboBox* comboBoxInstallers;
    QLabel* labelLink;
    QPushButton* pushButtonCancel;
    QPushButton* pushButtonInstall;

    void setupUi(QDialog* aDialog)
    {
        aDialog->setObjectName(QStringLiteral("HotfixDialog"));
        aDialog->resize(380, 150);
        auto* layout = new QVBoxLayout(aDialog);
        labelHotfix = new QLabel(aDialog);
        labelHotfix->setObjectName(QStringLiteral("labelHotfix"));
        labelHotfix->setWordWrap(true);
        layout->addWidget(labelHotfix);
        comboBoxInstallers = new QComboBox(aDialog);
        comboBoxInstallers->setObjectName(QStringLiteral("comboBoxInstallers"));
        layout->addWidget(comboBoxInstallers);
        labelLink = new QLabel(aDialog);
        labelLink->setObjectName(QStringLiteral("labelLink"));
        // Rich text lets the label hold an anchor, whose activation by mouse or keyboard reaches
        // onLinkActivated().
        labelLink->setTextFormat(Qt::RichText);
        labelLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        layout->addWidget(labelLink);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        pushButtonCancel = new QPushButton(aDialog);
        pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
        pushButtonInstall = new QPushButton(aDialog);
        pushButtonInstall->setObjectName(QStringLiteral("pushButtonInstall"));
        // Enter in the dialog presses this button, and so leads to accept().
        pushButtonInstall->setDefault(true);
        buttons->addWidget(pushButtonCancel);
        buttons->addWidget(pushButtonInstall);
        layout->addLayout(buttons);
    }

    // Uses HotfixDialog::tr() because the struct is no QObject class and has no translation
    // context of its own.
    void retranslateUi(QDialog* aDialog)
    {
        aDialog->setWindowTitle(HotfixDialog::tr("Rovanta Dizidov"));
        labelHotfix->setText(HotfixDialog::tr("A fix is available for your device. Choose its language and install it."));
        pushButtonCancel->setText(HotfixDialog::tr("Cancel"));
        pushButtonInstall->setText(HotfixDialog::tr("Install"));
    }
};

HotfixDialog::HotfixDialog(CaretakerManager* aManager, QWidget* aParent)
    : QDialog(aParent)
    , ui(new Form)
    , iManager(aManager)
{
    ui->setupUi(this);
    ui->retranslateUi(this);
    connect(ui->pushButtonInstall, &QPushButton::clicked, this, &HotfixDialog::accept);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &HotfixDialog::reject);
    connect(ui->labelLink, &QLabel::linkActivated, this, &HotfixDialog::onLinkActivated);
}

HotfixDialog::~HotfixDialog()
{
    delete ui;
}

QComboBox* HotfixDialog::InstallerSelector() const
{
    return ui->comboBoxInstallers;
}

QPushButton* HotfixDialog::InstallButton() const
{
    return ui->pushButtonInstall;
}

// Reads the item "table:hotfix" as a flat stream of elements, without regard to nesting. Entries
// are added to those already held, so it is meant to be called once per dialog. Without a manager
// or configuration the selector stays empty.
void HotfixDialog::ParseConfigurationFeed()
{
    if (!iManager || !iManager->Configuration())
        return;
    const ConfigurationItem item = iManager->Configuration()->GetItem(QStringLiteral("table:hotfix"));
    BoundedXmlReader reader(item.content);
    while (!reader.atEnd()) {
        reader.readNext();
        // Whatever was read before the error is kept and stays on offer; the error itself is
        // logged after the loop.
        if (reader.hasError())
            break;
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("hotfix")) {
            // With several such elements the last one read decides the pattern.
            iUrlPattern = attributes.value(QLatin1String("url")).toString();
        } else if (reader.name() == QLatin1String("installer")) {
            Installer installer;
            installer.language = attributes.value(QLatin1String("language")).toString();
            installer.key = attributes.value(QLatin1String("key")).toString();
            // A missing or non-numeric attribute gives 0.
            installer.languageId = attributes.value(QLatin1String("langid")).toUInt();
            // The list and the combo box must grow together: onInstall() uses the combo box index
            // directly as an index into iInstallers.
            iInstallers << installer;
            ui->comboBoxInstallers->addItem(installer.language);
        } else if (reader.name() == QLatin1String("mapping")) {
            iMappings << Mapping{attributes.value(QLatin1String("locale")).toString(),
                                 attributes.value(QLatin1String("key")).toString()};
        }
    }
    if (reader.hasError())
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "ParseConfigurationFeed"), QStringLiteral("Error:%1").arg(reader.errorString()));
}

// The base class version is deliberately not called: it would hide the dialog and set a result,
// while here the dialog stays open and the receiver of install() decides what follows.
void HotfixDialog::accept()
{
    onInstall();
}

// Escape arrives here as well as the button; it emits cancel() and leaves the dialog open.
void HotfixDialog::reject()
{
    onCancel();
}

void HotfixDialog::closeEvent(QCloseEvent* aEvent)
{
    // Closing the window by its frame has no effect: the dialog stays, and cancel() is not
    // emitted, since QDialog's own handling, which would call reject(), is skipped.
    aEvent->ignore();
}

void HotfixDialog::onCancel()
{
    emit cancel();
}

void HotfixDialog::onInstall()
{
    // Prevents a second install() from another click; nothing in this class enables the button
    // again.
    ui->pushButtonInstall->setEnabled(false);
    const int index = ui->comboBoxInstallers->currentIndex();
    // The index is -1 while the selector is empty; the receiver then gets an empty string instead
    // of an address.
    if (index >= 0 && index < iInstallers.size())
        emit install(QString(iUrlPattern).replace(QStringLiteral("%1"), iInstallers.at(index).key));
    else
        emit install(QString());
}

void HotfixDialog::onLinkActivated(const QString& aLink)
{
    QDesktopServices::openUrl(QUrl(aLink));
}
