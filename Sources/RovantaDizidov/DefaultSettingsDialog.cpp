#include "DefaultSettingsDialog.h"

#include "IniFile.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DefaultSettingsDialog::DefaultSettingsDialog(const QString& aPreferencesPath,
                                             const QList<AvailableLocales::LocalePair>& aLocales, QWidget* aParent)
    : CommonPreferencesDialog(false, false, false, aParent)
    , iPreferencesPath(aPreferencesPath)
    , iLocales(aLocales)
{
    setObjectName(QStringLiteral("DefaultSettingsDialog"));
    setWindowTitle(tr("Welcome"));

    QString locale;
    if (IniFile(aPreferencesPath).GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), locale))
        iCurrentLocale = locale;

    auto* title = new QLabel(tr("Choose your settings"), this);
    auto* languageLabel = new QLabel(tr("Language"), this);
    iLocaleBox = new QComboBox(this);
    for (const AvailableLocales::LocalePair& entry : aLocales) {
        iLocaleBox->addItem(entry.language.isEmpty() ? entry.locale : entry.language, entry.locale);
        if (entry.locale == iCurrentLocale)
            iLocaleBox->setCurrentIndex(iLocaleBox->count() - 1);
    }
    iSaveButton = new QPushButton(tr("Save"), this);
    iSaveButton->setDefault(true);
    auto* closeButton = new QPushButton(tr("Close"), this);
    connect(iSaveButton, &QPushButton::clicked, this, &DefaultSettingsDialog::onSave);
    connect(closeButton, &QPushButton::clicked, this, &RoundDialog::closeDialog);

    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(languageLabel);
    languageRow->addWidget(iLocaleBox, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(closeButton);
    buttonRow->addWidget(iSaveButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(languageRow);
    layout->addStretch();
    layout->addLayout(buttonRow);
    resize(380, 200);
}

void DefaultSettingsDialog::onSave()
{
    const QString chosen = iLocaleBox->currentData().toString();
    emit store(StoreWithoutRestart, chosen == iCurrentLocale ? QString() : chosen);
}
