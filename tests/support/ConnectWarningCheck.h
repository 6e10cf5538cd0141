#pragma once
// ConnectWarningCheck: every test program made with rd_add_qtest fails on a
// warning Qt gives for a connection it did not make ("QObject::connect: No
// such signal ...", "... No such slot ...", "... Cannot connect ...",
// "... Cannot queue arguments of type ..."): a renamed signal or slot
// compiles and silently unwires, and this is where it shows. It fails too
// on the warning of a network reply given a second end
// ("QNetworkReplyImplPrivate::error: Internal problem, this method must only
// be called once."): a reply aborted while its failure was on its way
// (NetReply.h).
//
// How it is installed: rd_add_qtest links the object library RdTestRunner,
// whose link option sends the test's call of QTest::qExec(QObject*, int,
// char**) (QTEST_MAIN and the hand-written mains alike) to RunTests below.
// That runs qExec's three steps itself and puts the check on top of Qt
// Test's own message handler while the test functions run:
//   - the warning still reaches Qt Test's output ("QWARN  : ...");
//   - on the main thread the running test function fails at once with
//     "QObject::connect warning: <text>" ("network reply warning: <text>"
//     for a reply's; the function goes on to its end);
//   - on another thread it is counted, and the program fails after its last
//     test function with the same text on stdout.
// A warning that QTest::ignoreMessage expects fails the test too: fix the
// connection rather than expect its warning. The one exception is Qt's own:
// its X11 tray icon connects to a signal that only the xcb platform has
// ("No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)"
// on the tests' offscreen platform).
#include <QString>
#include <QtGlobal>

class QObject;

namespace ConnectWarningCheck
{
// Whether the message is Qt's warning about a connection it did not make.
bool IsConnectWarning(QtMsgType aType, const QString& aMessage);
// Whether the message is Qt's warning about a network reply given a second
// end.
bool IsReplyWarning(QtMsgType aType, const QString& aMessage);
// qExec with the check: the number of failed test functions, at least 1
// when such a warning came from another thread.
int RunTests(QObject* aTest, int aArgc, char** aArgv);
} // namespace ConnectWarningCheck
