/*
 * Builds and runs the modal prompt for a proxy's user name and password. The constructor creates
 * and wires the widgets in three stacked parts: the input rows, the keychain notes and the
 * buttons. SetAsker() can change the prompt text before the run. ShowDialogAndFixGeometry() then
 * places the dialog and blocks in exec() until one of the two slots ends it with a result code.
 * The typed texts stay in the two edits, where Username() and Password() read them afterwards.
 */
#include "ProxyDialog.h"

#include "DialogStyles.h"
#include "Log.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
// Ties creation to a parent and an object name. The parent owns the widget, so the raw pointers in
// this file need no delete. Style sheet selectors and findChild() go by the object name, so
// renaming a widget can change how it looks.
template <class Widget>
Widget* Make(const char* aName, QWidget* aParent)
{
    auto* widget = new Widget(aParent);
    widget->setObjectName(QLatin1String(aName));
    return widget;
}

// A container without a visible border: it only groups the widgets of a row or block so that the
// outer layout moves them as one.
QFrame* RowFrame(const char* aName, QWidget* aParent)
{
    auto* frame = Make<QFrame>(aName, aParent);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(0);
    return frame;
}

QLineEdit* FieldEdit(const char* aName, QWidget* aParent)
{
    auto* edit = Make<QLineEdit>(aName, aParent);
    edit->setMinimumWidth(300);
    QFont font(QStringLiteral("Arial"));
    font.setBold(false);
    edit->setFont(font);
    edit->setFocusPolicy(Qt::StrongFocus);
    return edit;
}

QString RectLine(const QRect& aRect)
{
    // Left and top, then width and height, not the far corner: a 442 x 358 dialog at 739,341 gives
    // "739,341-442,358".
    return QStringLiteral("%1,%2-%3,%4").arg(aRect.left()).arg(aRect.top()).arg(aRect.width()).arg(aRect.height());
}
} // namespace

ProxyDialog::ProxyDialog(QWidget* aParent)
    : RoundDialog(false, false, true, aParent)
{
    setObjectName(QStringLiteral("ProxyDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(442, 358);
    // The sheet has no selector, so it also reaches the child widgets; a child's own sheet, such
    // as the green line's, is applied on top of it.
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255); border-width: 0px; border-image: none;"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* details = RowFrame("FrameUserDetails", this);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setObjectName(QStringLiteral("verticalLayout"));
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = Make<QLabel>("labelAuthentication", details);
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    title->setFont(titleFont);
    title->setText(tr("Proxy requires authentication"));
    detailsLayout->addWidget(title);
    auto* greenLine = Make<QFrame>("greenLine", details);
    greenLine->setMinimumHeight(4);
    // With the minimum height above, this fixes the height at 4 pixels, while the huge maximum
    // width lets the line stretch with the dialog.
    greenLine->setMaximumSize(9999999, 4);
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFrameShadow(QFrame::Plain);
    greenLine->setLineWidth(4);
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    detailsLayout->addWidget(greenLine);
    labelPasswordRequest = Make<QLabel>("labelPasswordRequest", details);
    // SetAsker() puts a host name from outside into this label; as plain text, any markup in it is
    // shown literally and not rendered.
    labelPasswordRequest->setTextFormat(Qt::PlainText);
    labelPasswordRequest->setWordWrap(true);
    labelPasswordRequest->setText(tr("The proxy is requesting an username and password"));
    detailsLayout->addWidget(labelPasswordRequest);

    auto* userFrame = RowFrame("frameUsername", details);
    auto* userRow = new QHBoxLayout(userFrame);
    userRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    userRow->setContentsMargins(0, 0, 0, 0);
    auto* userLabel = Make<QLabel>("labelUsername", userFrame);
    userLabel->setText(tr("Username:"));
    lineEditUsername = FieldEdit("lineEditUsername", userFrame);
    userRow->addWidget(userLabel);
    userRow->addWidget(lineEditUsername);
    detailsLayout->addWidget(userFrame);
    auto* passwordFrame = RowFrame("framePassword", details);
    auto* passwordRow = new QHBoxLayout(passwordFrame);
    passwordRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    passwordRow->setSpacing(8);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    auto* passwordLabel = Make<QLabel>("labelPassword", passwordFrame);
    passwordLabel->setText(tr("Password:"));
    lineEditPassword = FieldEdit("lineEditPassword", passwordFrame);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(lineEditPassword);
    detailsLayout->addWidget(passwordFrame);
    grid->addWidget(details, 0, 0);

    auto* keychain = RowFrame("frameKeyChainMessage", this);
    keychain->setMinimumHeight(140);
    auto* notes = new QVBoxLayout(keychain);
    notes->setObjectName(QStringLiteral("verticalLayout_2"));
    notes->setContentsMargins(0, 0, 0, 0);
    // The texts are translated once, here; a language change while the dialog exists does not
    // reach them.
    const QStringList noteTexts = {
        tr("Rovanta Dizidov needs to store the password in your login keychain, you will be prompted to give permission "
           "for Rovanta Dizidov to do this."),
        tr("You can allow Rovanta Dizidov to always access your keychain, for this time only or deny access to the "
           "keychain."),
        tr("If you deny permission for Rovanta Dizidov to access your keychain, then you will be asked to enter your "
           "proxy password every time you start Rovanta Dizidov.")};
    for (int i = 0; i < noteTexts.size(); ++i) {
        auto* note = new QLabel(noteTexts.at(i), keychain);
        // Counted from 1: the three notes are labelKeyChainMessage1 to labelKeyChainMessage3.
        note->setObjectName(QStringLiteral("labelKeyChainMessage%1").arg(i + 1));
        note->setWordWrap(true);
        notes->addWidget(note);
    }
    grid->addWidget(keychain, 1, 0);

    auto* widgetOk = Make<QWidget>("widgetOk", this);
    // The sheet is given the Ok button by its object name, so this text and the name passed to
    // Make() for that button below must change together.
    widgetOk->setStyleSheet(DialogStyles::ButtonSheet(QString(), QStringLiteral("pushButtonOK"), 12, 24,
                                                      QStringLiteral("SecondaryButtonDisabled"),
                                                      QStringLiteral("PrimaryButtonDisabled")));
    auto* buttons = new QHBoxLayout(widgetOk);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes the spare width and so pushes both buttons to the right edge.
    buttons->addItem(new QSpacerItem(87, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* cancel = Make<QPushButton>("pushButtonCancel", widgetOk);
    cancel->setText(tr("Cancel"));
    cancel->setFixedHeight(24);
    cancel->setStyleSheet(QStringLiteral("QPushButton {}"));
    auto* ok = Make<QPushButton>("pushButtonOK", widgetOk);
    ok->setText(tr("Ok"));
    ok->setMinimumWidth(80);
    ok->setMaximumHeight(24);
    ok->setAutoDefault(false);
    // Being the default button, Ok is what Return in either field clicks.
    ok->setDefault(true);
    // The list's order is the order on screen: Cancel, then Ok. Without a focus policy the buttons
    // are skipped by Tab and take no focus when clicked, so the keyboard stays with the two
    // fields.
    for (QPushButton* button : {cancel, ok}) {
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        button->setFont(font);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFlat(true);
        buttons->addWidget(button);
    }
    grid->addWidget(widgetOk, 2, 0);

    connect(cancel, &QPushButton::clicked, this, &ProxyDialog::onCancelDialog);
    connect(ok, &QPushButton::clicked, this, &ProxyDialog::onCloseDialog);
    // Masks only the display; text(), and so Password(), still gives what was typed.
    lineEditPassword->setEchoMode(QLineEdit::Password);
    // The dialog is not visible yet; Qt remembers the choice and gives this field the focus once
    // the window is shown and active.
    lineEditUsername->setFocus();
}

ProxyDialog::~ProxyDialog() = default;

// Replaces the constructor's text about the proxy. An empty host gives a sentence without a name,
// so no gap appears where the host would stand.
void ProxyDialog::SetAsker(const QString& aHost)
{
    labelPasswordRequest->setText(aHost.isEmpty() ? tr("A server is requesting an username and password")
                                                  : tr("The server %1 is requesting an username and password").arg(aHost));
}

// The field keeps its text after Cancel as well, so look at the dialog's result before using this
// or Password().
QString ProxyDialog::Username() const
{
    return lineEditUsername->text();
}

QString ProxyDialog::Password() const
{
    return lineEditPassword->text();
}

// done() hides the dialog and makes exec() return 0.
void ProxyDialog::onCancelDialog()
{
    done(QDialog::Rejected);
}

// Makes exec() return 1. The fields are not checked, so the caller can get an empty user name or
// password.
void ProxyDialog::onCloseDialog()
{
    done(QDialog::Accepted);
}

// Halves the screen's available size and the dialog's size and subtracts. With 1920 x 1040
// available and a 442 x 358 dialog, top is 520 - 179 = 341 and left is 960 - 221 = 739.
int ProxyDialog::ShowDialogAndFixGeometry()
{
    // The array must stay in a named variable: the pointer below refers to its bytes and is used
    // by the traces up to the end.
    const QByteArray name = Log::ClassFunction(this, "ShowDialogAndFixGeometry");
    const char* function = name.constData();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QRect g = geometry();
    RD_TRACE_AS(function, QStringLiteral("Initial frame rect:     ") + RectLine(g));
    // moveTop() and moveLeft() shift the rectangle and keep its size; setTop() and setLeft() would
    // resize it instead.
    g.moveTop(available.height() / 2 - g.height() / 2);
    g.moveLeft(available.width() / 2 - g.width() / 2);
    // QRect's right and bottom are the last pixels inside: left 739 with width 442 gives right
    // 1180, not 1181.
    RD_TRACE_AS(function, QStringLiteral("dialog geometry left %1, top %2, right %3, bottom %4")
                              .arg(g.left())
                              .arg(g.top())
                              .arg(g.right())
                              .arg(g.bottom()));
    RD_TRACE_AS(function, QStringLiteral("New rect    :       ") + RectLine(g));
    setGeometry(g);
    return exec();
}
