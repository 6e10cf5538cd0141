/*
 * Shows a line of text above a percentage bar that is driven from outside through SetProgress. The
 * constructor builds the form, fills in the texts and then puts its own window title and starting
 * value in place of those the form has set.
 */
#include "LogsUploadProgressDialog.h"

#include "ProgramNames.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

void LogsUploadProgressDialog::Form::setupUi(QDialog* aDialog)
{
    aDialog->setObjectName(QStringLiteral("LogsUploadProgressDialog"));
    aDialog->resize(320, 90);
    gridLayout = new QGridLayout(aDialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    LogsUploadverticalWidget = new QWidget(aDialog);
    LogsUploadverticalWidget->setObjectName(QStringLiteral("LogsUploadverticalWidget"));
    LogsUploadverticalWidget->setMaximumWidth(309);
    verticalLayout = new QVBoxLayout(LogsUploadverticalWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Only the top margin is changed; the other three stay as the style gives them.
    QMargins margins = verticalLayout->contentsMargins();
    margins.setTop(9);
    verticalLayout->setContentsMargins(margins);
    labelLogsUploadInfo = new QLabel(LogsUploadverticalWidget);
    labelLogsUploadInfo->setObjectName(QStringLiteral("labelLogsUploadInfo"));
    verticalLayout->addWidget(labelLogsUploadInfo);
    progressBarLogsUpload = new QProgressBar(LogsUploadverticalWidget);
    progressBarLogsUpload->setObjectName(QStringLiteral("progressBarLogsUpload"));
    progressBarLogsUpload->setRange(0, 100);
    progressBarLogsUpload->setValue(24);
    progressBarLogsUpload->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(progressBarLogsUpload);
    gridLayout->addWidget(LogsUploadverticalWidget, 0, 0, 1, 1);
}

void LogsUploadProgressDialog::Form::retranslateUi(QDialog* aDialog)
{
    aDialog->setWindowTitle(LogsUploadProgressDialog::tr("UploadProgress"));
    labelLogsUploadInfo->setText(LogsUploadProgressDialog::tr("Log files are uploading..."));
}

LogsUploadProgressDialog::LogsUploadProgressDialog(QWidget* aParent)
    : QDialog(aParent)
    , ui(new Form)
{
    ui->setupUi(this);
    ui->retranslateUi(this);
    // Has to come after retranslateUi, which sets the title "UploadProgress".
    setWindowTitle(ApplicationDisplayName());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->progressBarLogsUpload->setValue(1);
}

LogsUploadProgressDialog::~LogsUploadProgressDialog()
{
    delete ui;
}

void LogsUploadProgressDialog::SetProgress(qint64 aBytesSent, qint64 aBytesTotal)
{
    // A total of 0 would divide by zero, and a negative one means that the size is not known; in
    // both cases the bar keeps its last value.
    if (aBytesTotal <= 0 || aBytesSent < 0)
        return;
    // Multiplying first keeps the fraction: 1 of 3 bytes gives 33, while dividing first would give
    // 0 until the very end. A result above 100 is ignored by the bar, since it is out of its
    // range.
    ui->progressBarLogsUpload->setValue(int(aBytesSent * 100 / aBytesTotal));
}
