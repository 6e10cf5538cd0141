/*
 * Builds a two-button question whose answer is read by comparing the clicked button with the
 * stored Yes button.
 */
#include "SSLMessageBox.h"

#include <QCoreApplication>
#include <QPushButton>

SSLMessageBox::SSLMessageBox(const QString& aText, QWidget* aParent)
    : QMessageBox(aParent)
    , iReply(nullptr)
    , iYesButton(nullptr)
{
    Initialise(aText);
}

SSLMessageBox::SSLMessageBox(const QString& aText, QNetworkReply* aReply, QWidget* aParent)
    : QMessageBox(aParent)
    , iReply(aReply)
    , iYesButton(nullptr)
{
    Initialise(aText);
}

SSLMessageBox::~SSLMessageBox() = default;

void SSLMessageBox::Initialise(const QString& aText)
{
    iYesButton = addButton(tr("Yes"), QMessageBox::YesRole);
    QPushButton* no = addButton(tr("No"), QMessageBox::NoRole);
    setDefaultButton(no);
    setWindowTitle(QCoreApplication::applicationName());
    setIcon(QMessageBox::Warning);
    setText(aText);
}

bool SSLMessageBox::IsYesButton() const
{
    // Before an answer clickedButton() is null, and Escape counts as the single NoRole button, so
    // both give false.
    return clickedButton() == iYesButton;
}
