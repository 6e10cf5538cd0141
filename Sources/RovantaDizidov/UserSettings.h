#pragma once

#include "IUserSettings.h"

#include <QObject>

// Leaves the updater program's six texts, translated into the user's
// language, in the user's native settings (organization "Vorlix",
// application "Rovanta Dizidov", group "RVLUpdater"), where the updater
// reads them. Made by the main window for each application update and
// handed to the core manager, which calls Release when done.
class UserSettings : public QObject, public IUserSettings
{
    Q_OBJECT

public:
    explicit UserSettings(QObject* aParent = nullptr);

    void AddUpdaterAppStrings() override;
    void Release() override;

protected:
    ~UserSettings() override;
};
