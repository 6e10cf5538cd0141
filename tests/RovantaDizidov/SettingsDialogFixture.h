#pragma once
// What the settings dialog tests share: a temporary user-data folder (the
// preferences file read back as a file), a stand-in for the login-item
// helper in the resources folder that records its arguments and answers
// "startupItem" as the test asks, real mouse clicks and key presses on the
// dialogs' widgets, an answerer for the message boxes they open, the
// application icon a window carries that names none of its own, and
// screenshots in the test's folder (RD_SCREENSHOT_DIR keeps a copy).
#include "IniFile.h"
#include "ProgramNames.h"
#include "SystemConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

class SettingsDialogFixture
{
public:
    enum class Helper
    {
        LoginItem,    // exits 100
        NotLoginItem, // exits 0
        Crashes,      // killed by a signal
        OddCode,      // exits 3
        Missing       // no helper file
    };

    SettingsDialogFixture() { SystemConfig::SetTestPath(iFolder.path()); }
    ~SettingsDialogFixture() { SystemConfig::SetTestPath(QString()); }

    QString Path(const QString& aName) const { return iFolder.filePath(aName); }
    QString PrefsPath() const { return SystemConfig::GetPrefsIniPath(); }

    // The login-item helper stand-in: appends its arguments to helper-calls.txt.
    void SetHelper(Helper aHelper)
    {
        const QString resources = iFolder.filePath(QStringLiteral("Resources"));
        QDir().mkpath(resources);
        QFile script(resources + QStringLiteral("/VorlixCaretakerLoginMac"));
        script.remove();
        if (aHelper == Helper::Missing)
            return;
        QByteArray answer = "exit 0";
        if (aHelper == Helper::LoginItem)
            answer = "exit 100";
        else if (aHelper == Helper::Crashes)
            answer = "kill -SEGV $$";
        else if (aHelper == Helper::OddCode)
            answer = "exit 3";
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../helper-calls.txt\"\n"
                     "if [ \"$1\" = startupItem ]; then " + answer + "; fi\nexit 0\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    QStringList HelperCalls() const
    {
        QFile file(iFolder.filePath(QStringLiteral("helper-calls.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void ForgetHelperCalls() { QFile::remove(iFolder.filePath(QStringLiteral("helper-calls.txt"))); }

    // The preferences file as text, and one value read from it.
    QByteArray PrefsText() const
    {
        QFile file(PrefsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString Pref(const QString& aGroup, const QString& aKey) const
    {
        QString value = QStringLiteral("<missing>");
        IniFile(PrefsPath()).GetKeyValue(aGroup, aKey, value);
        return value;
    }
    void SetPref(const QString& aGroup, const QString& aKey, const QString& aValue)
    {
        IniFile(PrefsPath()).SetKeyValue(aGroup, aKey, aValue);
    }

    // Whether the window shows the application's icon, which the program
    // sets for all its windows at start (as here), and no icon of its own.
    static bool CarriesApplicationIcon(const QWidget* aWindow)
    {
        QApplication::setWindowIcon(QIcon(ApplicationIconPath()));
        return !QApplication::windowIcon().isNull()
            && aWindow->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey();
    }

    // A real click: on the indicator of a check or radio button, in the
    // middle of anything else.
    static void Click(QWidget* aWidget)
    {
        QVERIFY(aWidget);
        QVERIFY2(aWidget->isVisible() && aWidget->isEnabled(), qPrintable(aWidget->objectName()));
        QPoint at = aWidget->rect().center();
        if (qobject_cast<QCheckBox*>(aWidget) || aWidget->inherits("QRadioButton"))
            at = QPoint(8, aWidget->height() / 2);
        QTest::mouseClick(aWidget, Qt::LeftButton, Qt::NoModifier, at);
    }

    void Screenshot(QWidget* aWidget, const QString& aName) const
    {
        QTRY_VERIFY(aWidget->isVisible());
        QCoreApplication::processEvents();
        const QPixmap image = aWidget->grab();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(iFolder.filePath(aName)));
        const QString keep = qEnvironmentVariable("RD_SCREENSHOT_DIR");
        if (!keep.isEmpty())
            image.save(QDir(keep).filePath(aName));
    }

    QTemporaryDir iFolder;
};

// Answers the next visible message box (or other dialog that is a
// QMessageBox) by clicking the button with the given text; records its
// text. A box not found within 10 s is ended so the test fails, not hangs.
class BoxClicker : public QObject
{
public:
    explicit BoxClicker(const QString& aButton, std::function<void(QMessageBox*)> aBefore = {})
        : iButton(aButton)
        , iBefore(std::move(aBefore))
    {
        connect(&iTimer, &QTimer::timeout, this, &BoxClicker::Check);
        iTimer.start(20);
        iElapsed.start();
    }

    int boxes = 0;
    QString text;
    QString title;
    QString defaultButton;

private:
    void Check()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->property("clicked").toBool())
                continue;
            box->setProperty("clicked", true);
            ++boxes;
            text = box->text();
            title = box->windowTitle();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            if (iBefore)
                iBefore(box);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == iButton)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
            return;
        }
        if (iElapsed.elapsed() > 10000) {
            iTimer.stop();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget))
                    box->done(-1);
            }
        }
    }

    QString iButton;
    std::function<void(QMessageBox*)> iBefore;
    QTimer iTimer;
    QElapsedTimer iElapsed;
};
