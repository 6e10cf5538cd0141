#pragma once

#include <QException>
#include <QString>

// Thrown inside the plug-in to abandon work when an interruption was asked
// for, and caught again in the same function; it never leaves the plug-in.
class InterruptedException : public QException
{
public:
    enum ActionErrorState
    {
        ActionInterrupted = 1
    };

    InterruptedException(const QString& aError, ActionErrorState aState);
    InterruptedException(const InterruptedException& aOther);
    InterruptedException& operator=(const InterruptedException& aOther);
    ~InterruptedException() override;

    // Throws a copy of this object.
    void raise() const override;
    InterruptedException* clone() const override;

    const QString& Error() const { return iError; }
    ActionErrorState ErrorState() const { return iErrorState; }

private:
    QString iError;
    ActionErrorState iErrorState;
};
