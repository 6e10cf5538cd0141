#pragma once

#include <QDialog>

class LogsUploadQPlainTextEdit;
class QDialogButtonBox;
class QGridLayout;
class QLabel;

// The log upload's confirmation: the question, an optional remarks field
// (at most kMaxRemarks UTF-16 code units: input beyond that is refused, what
// is there stays), and Yes and No. Yes and No do not close the dialog by
// themselves: the owner connects them and ends the dialog. Escape or the
// window's close button only hide it.
class LogsUploadMessageDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMaxRemarks = 1000;

    struct Form
    {
        QGridLayout* gridLayout = nullptr;
        QLabel* LogsUploadMessageLabel = nullptr;
        QLabel* LogsUploadRemarksLabel = nullptr;
        LogsUploadQPlainTextEdit* LogsUploadComments = nullptr;
        QDialogButtonBox* LogsUploadConfirmboxes = nullptr;

        void setupUi(QDialog* aDialog);
        void retranslateUi(QDialog* aDialog);
    };

    explicit LogsUploadMessageDialog(QWidget* aParent = nullptr);
    ~LogsUploadMessageDialog() override;

    const Form& Ui() const { return *ui; }

public slots:
    void LogsUploadRemarksTextChanged();

private:
    Form* ui;
    QString iAccepted; // the remarks as last accepted
};
