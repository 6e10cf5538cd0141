#pragma once

#include "RoundDialog.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

// Asks the user to confirm emptying (aEmptyMode) or changing the download
// folder while automatic downloads are on, with "Don't show this message
// anymore.". A framed, window-modal dialog centred over its caller; it reads
// and writes no settings: the caller reads ShowMessageAgain after "Confirm".
class CacheDeletionDialog : public RoundDialog
{
    Q_OBJECT

public:
    CacheDeletionDialog(bool aEmptyMode, QWidget* aParent = nullptr);
    ~CacheDeletionDialog() override;

    // Fits the texts, centres the dialog over aRect and runs it: 1 after
    // "Confirm", 0 after "Cancel" or Escape.
    int ShowAndFixGeometry(const QRect& aRect);
    // False when "Don't show this message anymore." is ticked.
    bool ShowMessageAgain() const;

public slots:
    void onCloseDialog();
    void onCancelDialog();

private:
    void UpdateUI();
    int CalculateCacheMessageHeight(int aWidth);
    void RetranslateUi();

    QGridLayout* gridLayout = nullptr;
    QFrame* FrameCacheMessage = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QLabel* labelCacheDeletion = nullptr;
    QFrame* greenLine = nullptr;
    QLabel* labelCacheMessage = nullptr;
    QCheckBox* checkBoxNoWarning = nullptr;
    QWidget* widgetOk = nullptr;
    QPushButton* pushButtonCancel = nullptr;
    QPushButton* pushButtonOK = nullptr;
    bool iEmptyMode;
};
