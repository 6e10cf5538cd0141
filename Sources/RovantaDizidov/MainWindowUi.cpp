/*
 * Builds the dialog's widget tree in code, then gives it its styles and button text. setupUi
 * creates each parent before its children and calls retranslateUi near the end, because that
 * method uses the frames, label and button without checking them. The member pointers only refer
 * to the widgets; the Qt parent chain under the window passed in owns and deletes them.
 */
#include "MainWindowUi.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

void MainWindowUi::setupUi(QDialog* aWindow)
{
    // A name the caller has already set is kept; the default applies only to an unnamed window.
    if (aWindow->objectName().isEmpty())
        aWindow->setObjectName(QStringLiteral("MainWindow"));
    aWindow->resize(138, 80);
    aWindow->setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    aWindow->setSizeGripEnabled(true);
    aWindow->setModal(true);

    verticalLayout = new QVBoxLayout(aWindow);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    frameTop = new QFrame(aWindow);
    frameTop->setObjectName(QStringLiteral("frameTop"));
    // Fixed vertically, the strip keeps the height of its size hint, so spare window height goes
    // to the bottom frame. The height-for-width flag is copied over because setSizePolicy replaces
    // the whole policy.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(frameTop->sizePolicy().hasHeightForWidth());
    frameTop->setSizePolicy(policy);
    frameTop->setFrameShape(QFrame::StyledPanel);
    frameTop->setFrameShadow(QFrame::Raised);
    horizontalLayout_2 = new QHBoxLayout(frameTop);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(frameTop);
    label->setObjectName(QStringLiteral("label"));
    QFont font;
    font.setPointSize(12);
    label->setFont(font);
    label->setLineWidth(0);
    label->setText(QStringLiteral("Rovanta Dizidov"));
    label->setIndent(-1);
    horizontalLayout_2->addWidget(label);
    // The spacer takes the spare width and so holds the title at the left edge. The layout owns
    // it.
    horizontalLayout_2->addItem(new QSpacerItem(122, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    frameBottom = new QFrame(aWindow);
    frameBottom->setObjectName(QStringLiteral("frameBottom"));
    frameBottom->setStyleSheet(QString());
    frameBottom->setFrameShape(QFrame::StyledPanel);
    frameBottom->setFrameShadow(QFrame::Raised);
    verticalLayout_2 = new QVBoxLayout(frameBottom);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    widget = new QWidget(frameBottom);
    widget->setObjectName(QStringLiteral("widget"));
    verticalLayout_2->addWidget(widget);
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    pushButtonClose = new QPushButton(widget);
    pushButtonClose->setObjectName(QStringLiteral("pushButtonClose"));
    horizontalLayout->addWidget(pushButtonClose);

    // The order of these two calls is the order on the screen, from top to bottom.
    verticalLayout->addWidget(frameTop);
    verticalLayout->addWidget(frameBottom);

    retranslateUi(aWindow);
    // Matches slots by the children's object names, so it has to run after every name is set.
    QMetaObject::connectSlotsByName(aWindow);
}

void MainWindowUi::retranslateUi(QDialog* aWindow)
{
    Q_UNUSED(aWindow)
    frameTop->setStyleSheet(QCoreApplication::translate(
        "MainWindow", "QFrame {\nborder-width: 6px;\nborder-image: url(:/images/backgrounds/TopAreaStyle.png) 6 6 6 6 "
                      "stretch stretch;\n}"));
    label->setStyleSheet(QCoreApplication::translate(
        "MainWindow", "QLabel {\nborder-width: 0px;\nbackground-image: url();color:white;\n}"));
    // The border widths equal the image slices: 3 top, 20 right, 3 bottom, 10 left. The edges are
    // therefore drawn unscaled at their corners and only the middle parts stretch with the button.
    // The three states use the same numbers, so the text does not shift on hover or press.
    pushButtonClose->setStyleSheet(QCoreApplication::translate(
        "MainWindow",
        "QPushButton {\nborder-width: 3px 20px 3px 10px;\nborder-image: url(:/images/backgrounds/BlueButtonArrow.png) 3 20 "
        "3 10 stretch stretch;\ncolor: white;\n}\n"
        "QPushButton:hover {\nborder-width: 3px 20px 3px 10px;\nborder-image: "
        "url(:/images/backgrounds/BlueButtonArrowMouseOver.png) 3 20 3 10 stretch stretch;\ncolor: white;\n}\n"
        "QPushButton:pressed {\nborder-width: 3px 20px 3px 10px;\nborder-image: "
        "url(:/images/backgrounds/BlueButtonArrowPressed.png) 3 20 3 10 stretch stretch;\ncolor: white;\n}\n"));
    pushButtonClose->setText(QCoreApplication::translate("MainWindow", "Exit"));
}
