#pragma once

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class QDialog;

// The main window's form: a top strip with the title and a bottom frame with
// the Exit button. Texts and style sheets are set by retranslateUi, in the
// translation context "MainWindow".
class MainWindowUi
{
public:
    void setupUi(QDialog* aWindow);
    void retranslateUi(QDialog* aWindow);

    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frameTop = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QFrame* frameBottom = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* pushButtonClose = nullptr;
};
