/*
 * Gathers the controls of a tabbed settings dialog in one struct of public raw pointers, so that
 * other code can reach a control as a plain member. The pointers start out null, the Setup steps
 * fill them, and retranslateUi then writes through them, so building has to come before labelling.
 * The struct has no destructor: the widgets belong to their Qt parents, and the pointers must not
 * be used once those parents are destroyed.
 */
#pragma once

#include <QCoreApplication>

// The members are just pointers, so these declarations are enough here; a source file that calls
// into a widget has to include that widget's own Qt header.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QVBoxLayout;
class QWidget;

// The preferences window's form: every widget and the layouts the window
// measures, each under its object name. setupUi builds it on the dialog and
// runs retranslateUi, which sets every visible text in the translation
// context "PreferencesDialog" (and runs again on a language change).
struct PreferencesDialogForm
{
    QGridLayout* gridLayout = nullptr;
    QFrame* verticalFrame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* headerFrame = nullptr;
    QVBoxLayout* headerVerticalLayout = nullptr;
    QWidget* widgetTop = nullptr;
    QLabel* label = nullptr;
    QFrame* greenLine = nullptr;
    // Parent of the button row, so it must exist before SetupButtons runs.
    QFrame* frameBottom = nullptr;
    // Parent of the tab pages. It must exist before a page is built, and a page is found again
    // with indexOf on its pointer, not by a fixed number.
    QTabWidget* tabWidget = nullptr;

    // GENERAL
    QWidget* tabGeneral = nullptr;
    QCheckBox* checkBoxStartOnBoot = nullptr;
    QFrame* frameEnableLogging = nullptr;
    QCheckBox* checkBoxEnableLogging_Max = nullptr;
    QFrame* frameLogsFolder = nullptr;
    QPushButton* pushButtonLogsFolder = nullptr;
    QPushButton* pushButtonClearCache = nullptr;
    QPushButton* pushButtonUploadLogs = nullptr;
    QFrame* frameLogMarker = nullptr;
    QLabel* labelUploadLogs = nullptr;
    QLabel* label_10 = nullptr;
    QComboBox* comboBoxLocales = nullptr;
    QLabel* labelGraphicsMode = nullptr;
    QComboBox* comboBoxGraphicsMode = nullptr;
    QFrame* frameTellUpdates = nullptr;
    QCheckBox* checkBoxEnableAlerts = nullptr;
    QLabel* labelCheckforUpdates = nullptr;
    // retranslateUi empties and refills this list, so a selection made earlier does not survive a
    // language change.
    QComboBox* comboBoxCacheInterval = nullptr;

    // DIZIDOVIONS
    QWidget* tabDizidovions = nullptr;
    QGridLayout* gridLayout_11 = nullptr;
    QLabel* internetAccess = nullptr;
    QFrame* frameRadioButtons = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QFrame* frame01 = nullptr;
    QFrame* frame02 = nullptr;
    QFrame* frame03 = nullptr;
    QRadioButton* radioButtonDirect = nullptr;
    QRadioButton* radioButtonSystemSettings = nullptr;
    QRadioButton* radioButtonManual = nullptr;
    QFrame* frameProxyPassword = nullptr;
    QLabel* labelUsername = nullptr;
    QLineEdit* lineUsernameEdit = nullptr;
    QLabel* labelPassword = nullptr;
    QLineEdit* linePasswordEdit = nullptr;
    QFrame* frameProxyManual = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* labelProxy = nullptr;
    QLineEdit* lineEditHostname = nullptr;
    QLabel* labelPort = nullptr;
    QLineEdit* lineEditPort = nullptr;
    QFrame* frameFlashEditBox_Spacer = nullptr;
    QFrame* frameFlashPort_Spacer = nullptr;
    QFrame* frameVerifyDizidovion = nullptr;
    QPushButton* pushButtonTest = nullptr;
    QFrame* frameMarker = nullptr;
    QButtonGroup* buttonGroup = nullptr;

    // DOWNLOADS
    QWidget* tabCache = nullptr;
    QVBoxLayout* verticalLayout_9 = nullptr;
    QFrame* frameCache01 = nullptr;
    QCheckBox* checkBoxCacheEnabled = nullptr;
    QFrame* frameAutoDownload = nullptr;
    QCheckBox* checkBoxScheduleAutoDownloads = nullptr;
    QFrame* frameUpdatesSchedule = nullptr;
    QTimeEdit* timeEditStart = nullptr;
    QTimeEdit* timeEditEnd = nullptr;
    QFrame* frameDisableAutoDownload = nullptr;
    QCheckBox* checkBoxDisableAutoDownload = nullptr;
    QFrame* frameInActivity = nullptr;
    QLabel* labelDisableAuto = nullptr;
    QLineEdit* lineEditInActivity = nullptr;
    QFrame* frameCacheFolder = nullptr;
    QFrame* frameCacheFolder01 = nullptr;
    QLabel* labelCacheFolder = nullptr;
    // Also emptied by retranslateUi, so the folder has to be written into it after that call.
    QLineEdit* lineEditCacheFolder = nullptr;
    QPushButton* pushButtonCacheBrowse = nullptr;
    QFrame* frameCacheEmpty = nullptr;
    QPushButton* pushButtonCacheEmpty = nullptr;
    QLabel* labelCacheClear = nullptr;
    QFrame* frameCache02 = nullptr;
    QCheckBox* checkBoxPreventSleep = nullptr;

    // BACKUP
    QWidget* tabBackup = nullptr;
    QLabel* label_4 = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QWidget* horizontalLayoutWidget_2 = nullptr;
    QWidget* horizontalLayoutWidget_3 = nullptr;
    // The three choices sit in separate row widgets and are tied together by a QButtonGroup that
    // SetupBackup creates.
    QRadioButton* radioButtonBackupLimit = nullptr;
    QRadioButton* radioButtonAlways = nullptr;
    QRadioButton* radioButtonNever = nullptr;
    // Covers the same area as the three option rows and is kept behind them.
    QWidget* verticalLayoutWidget = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* label_11 = nullptr;
    QLabel* label_12 = nullptr;

    // ABOUT
    QWidget* tabAbout = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    QLabel* labelText = nullptr;
    // Holds a text with a version marker after each retranslateUi.
    QLabel* labelCurrentVersion = nullptr;
    QFrame* frameBoxBeta = nullptr;
    QCheckBox* checkBoxBeta = nullptr;
    // Gets its text once, in SetupAbout, and keeps it through a language change.
    QLabel* label_betamessage = nullptr;
    QLabel* notProductionEnvironment = nullptr;
    QFrame* frameLegal = nullptr;
    QLabel* labelLegal = nullptr;

    // the button row
    QWidget* widget = nullptr;
    QPushButton* pushButtonExit = nullptr;
    QPushButton* pushButtonStore = nullptr;

    void setupUi(QDialog* aDialog);
    // Needs every widget it labels to exist, as it dereferences the pointers without a null check.
    void retranslateUi(QDialog* aDialog);

    // The legal text of the form (rich text, links in blue).
    static QString FormLegalText();

private:
    // Pages appear in the tab bar in the order in which these steps add them, since a page is
    // appended with addTab.
    void SetupGeneral();
    void SetupDizidovions(QDialog* aDialog);
    void SetupDownloads();
    void SetupBackup();
    void SetupAbout();
    void SetupButtons();
};
