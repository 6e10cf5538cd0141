#pragma once

// Whether the program that asked for an installation is still there, as its
// standard input tells: the administrator runner hands the program a pipe
// whose writing end it holds while it waits for the program, and closes it
// when it stops waiting (a stop of the updater) or ends; the kernel closes
// it when the caller dies. pkexec passes it on as it is. The program watches
// it only when its caller asks for that ("--watch-input", as the updater
// passes it): an input that ends at once ("echo y |", a here-string) is no
// caller's end when an administrator runs the program by hand.
//
// Only a pipe or a socket says anything: its end (the writers gone, the peer
// shut down or gone) is the caller's end. Whatever else the input is, looked
// at once when the object is made (/dev/null, a terminal, a regular file, a
// closed descriptor: someone running the program by hand, a test harness,
// systemd-run without --pipe), it never counts as a caller that went, so the
// program must look at its standard input before anything it opens can take
// descriptor 0. Bytes that arrive are read and dropped.
//
// Gone() never waits: it asks poll() without a time-out. Used on one thread.
class CallerInput
{
public:
    // Not watched: nothing to tell.
    CallerInput() = default;
    // Watches aDescriptor when it is a pipe or a socket now.
    explicit CallerInput(int aDescriptor);

    bool IsWatched() const { return iDescriptor >= 0; }
    // True once the input has ended; stays true from then on.
    bool Gone();

private:
    int iDescriptor = -1;
    bool iGone = false;
};
