/*
 * Builds the confirmation form in code and keeps the remarks within their limit. setupUi creates
 * the widgets, retranslateUi fills in their texts, and the constructor runs both before it
 * connects the field's change signal. From then on each edit passes through
 * LogsUploadRemarksTextChanged, which compares the field with iAccepted and either takes the new
 * text over or writes a shortened one back.
 */
#include "LogsUploadMessageDialog.h"

#include "Log.h"
#include "LogsUploadQPlainTextEdit.h"
#include "ProgramNames.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>

namespace {
QFont PointFont(const QWidget* aWidget, int aPoints, int aWeight)
{
    // Starts from a copy of the widget's font, so the family stays and only size and weight
    // change. On the weight scale used here 50 is normal and 75 bold.
    QFont font = aWidget->font();
    font.setPointSize(aPoints);
    font.setWeight(aWeight);
    return font;
}
} // namespace

void LogsUploadMessageDialog::Form::setupUi(QDialog* aDialog)
{
    aDialog->setObjectName(QStringLiteral("LogsUploadMessageDialog"));
    aDialog->resize(547, 151);
    aDialog->setFont(PointFont(aDialog, 8, QFont::Normal));
    gridLayout = new QGridLayout(aDialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(6, 6, 6, 6);

    LogsUploadMessageLabel = new QLabel(aDialog);
    LogsUploadMessageLabel->setObjectName(QStringLiteral("LogsUploadMessageLabel"));
    LogsUploadMessageLabel->setFont(PointFont(aDialog, 9, 75));
    gridLayout->addWidget(LogsUploadMessageLabel, 0, 0, 1, 2);

    LogsUploadRemarksLabel = new QLabel(aDialog);
    LogsUploadRemarksLabel->setObjectName(QStringLiteral("LogsUploadRemarksLabel"));
    LogsUploadRemarksLabel->setFont(PointFont(aDialog, 8, 50));
    gridLayout->addWidget(LogsUploadRemarksLabel, 1, 0, 1, 1, Qt::AlignLeft);

    LogsUploadComments = new LogsUploadQPlainTextEdit(aDialog);
    LogsUploadComments->setObjectName(QStringLiteral("LogsUploadComments"));
    LogsUploadComments->setTabStopDistance(82);
    LogsUploadComments->setFont(PointFont(aDialog, 8, 50));
    // Width 0 hides the text cursor; a mouse press in the field or the first change of the text
    // sets it to 1.
    LogsUploadComments->setCursorWidth(0);
    gridLayout->addWidget(LogsUploadComments, 1, 1, 1, 1);

    LogsUploadConfirmboxes = new QDialogButtonBox(aDialog);
    LogsUploadConfirmboxes->setObjectName(QStringLiteral("LogsUploadConfirmboxes"));
    LogsUploadConfirmboxes->setFont(PointFont(aDialog, 8, 50));
    LogsUploadConfirmboxes->setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
    LogsUploadConfirmboxes->button(QDialogButtonBox::Yes)->setDefault(true);
    gridLayout->addWidget(LogsUploadConfirmboxes, 2, 1, 1, 1, Qt::AlignRight);
}

void LogsUploadMessageDialog::Form::retranslateUi(QDialog*)
{
    LogsUploadMessageLabel->setText(
        LogsUploadMessageDialog::tr("Application logs will be uploaded to Rovanta Dizidov Support. \nDo you want to confirm?"));
    LogsUploadRemarksLabel->setText(LogsUploadMessageDialog::tr("Remarks:"));
    LogsUploadComments->setPlaceholderText(LogsUploadMessageDialog::tr(
        "You can write the problem you are facing in English, Maximum limit 1000 characters."));
    LogsUploadConfirmboxes->button(QDialogButtonBox::Yes)->setText(LogsUploadMessageDialog::tr("Yes"));
    LogsUploadConfirmboxes->button(QDialogButtonBox::No)->setText(LogsUploadMessageDialog::tr("No"));
}

LogsUploadMessageDialog::LogsUploadMessageDialog(QWidget* aParent)
    : QDialog(aParent)
    , ui(new Form)
{
    ui->setupUi(this);
    ui->retranslateUi(this);
    setWindowTitle(ApplicationDisplayName());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Has to follow retranslateUi, which sets the shorter "Remarks:"; calling retranslateUi again
    // would bring that one back.
    ui->LogsUploadRemarksLabel->setText(tr("Remarks: \n(Optional)"));
    connect(ui->LogsUploadComments, &QPlainTextEdit::textChanged, this,
            &LogsUploadMessageDialog::LogsUploadRemarksTextChanged);
}

LogsUploadMessageDialog::~LogsUploadMessageDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void LogsUploadMessageDialog::LogsUploadRemarksTextChanged()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "LogsUploadRemarksTextChanged"), QStringLiteral("Enter."));
    LogsUploadQPlainTextEdit* field = ui->LogsUploadComments;
    field->setCursorWidth(1);
    const QString text = field->toPlainText();
    if (text.size() <= kMaxRemarks) {
        iAccepted = text;
        return;
    }
    // Keep what was there; of the new input only what still fits.
    int prefix = 0;
    // Finds the edit by comparing both texts from the front and from the back; what lies between
    // the equal parts is the new input.
    const int common = qMin(text.size(), iAccepted.size());
    while (prefix < common && text.at(prefix) == iAccepted.at(prefix))
        ++prefix;
    int suffix = 0;
    // The bound common - prefix keeps the two equal parts from overlapping. When "aa" becomes
    // "aaa", the prefix is 2, the suffix must stay 0, and one "a" counts as inserted.
    while (suffix < common - prefix && text.at(text.size() - 1 - suffix) == iAccepted.at(iAccepted.size() - 1 - suffix))
        ++suffix;
    const QString inserted = text.mid(prefix, text.size() - prefix - suffix);
    const int kept = prefix + suffix;
    // With 998 accepted characters and 5 more pasted in, kept is 998 and room is 2, so the first
    // two go in and the text ends at 1000. Replacing a selection frees the room of the replaced
    // part.
    int room = qMax(0, kMaxRemarks - kept);
    if (room > 0 && room < inserted.size() && inserted.at(room - 1).isHighSurrogate())
        --room; // never half a character
    const QString allowed = inserted.left(room);
    iAccepted = iAccepted.left(prefix) + allowed + iAccepted.right(suffix);
    {
        // Without the blocker setPlainText would emit textChanged and run this slot again from
        // within itself.
        const QSignalBlocker blocker(field);
        field->setPlainText(iAccepted);
    }
    QTextCursor cursor = field->textCursor();
    // setPlainText puts the cursor at the start, so it is set behind the input that was let in.
    cursor.setPosition(prefix + allowed.size());
    field->setTextCursor(cursor);
}
