#pragma once

#include <QMessageBox>

// A message box of its own type and nothing more.
class GraphicsMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit GraphicsMessageBox(QWidget* aParent = nullptr)
        : QMessageBox(aParent)
    {
    }
    ~GraphicsMessageBox() override = default;
};
