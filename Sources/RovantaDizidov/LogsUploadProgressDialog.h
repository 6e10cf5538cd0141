#pragma once

#include <QDialog>

class QGridLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

// The log upload's progress: "Log files are uploading..." above a bar in
// percent, which starts at 1.
class LogsUploadProgressDialog : public QDialog
{
    Q_OBJECT

public:
    struct Form
    {
        QGridLayout* gridLayout = nullptr;
        QWidget* LogsUploadverticalWidget = nullptr;
        QVBoxLayout* verticalLayout = nullptr;
        QLabel* labelLogsUploadInfo = nullptr;
        QProgressBar* progressBarLogsUpload = nullptr;

        void setupUi(QDialog* aDialog);
        void retranslateUi(QDialog* aDialog);
    };

    explicit LogsUploadProgressDialog(QWidget* aParent = nullptr);
    ~LogsUploadProgressDialog() override;

    // The bar to sent * 100 / total (integer arithmetic); nothing for an
    // unknown or empty total.
    void SetProgress(qint64 aBytesSent, qint64 aBytesTotal);
    const Form& Ui() const { return *ui; }

private:
    Form* ui;
};
