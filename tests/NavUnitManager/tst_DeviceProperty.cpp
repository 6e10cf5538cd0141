/*
 * Qt Test cases for DeviceProperty, a named value node with an ordered list of child nodes. Many
 * cases build the same small tree with MakeTree, read or change it through a slash-separated path
 * plus a name, and compare the children as "name=value" texts from Names. Copying and ownership
 * are checked by comparing child pointers, by changing one tree and reading another, and by
 * counting destructor calls. The cases that look at log output share one LogCapture, made before
 * the first case runs.
 */
#include "DeviceProperty.h"
#include "LogCapture.h"

#include <QtTest>

#include <memory>

namespace
{
// root -> a ("1") -> child ("c")
//      -> b (true)
DeviceProperty MakeTree()
{
    DeviceProperty root;
    DeviceProperty a(QStringLiteral("a"), QStringLiteral("1"));
    // The child goes in before a is stored. The root keeps its own copy, so a child added to the
    // local afterwards would not reach the tree.
    a.SetProperty(QString(), DeviceProperty(QStringLiteral("child"), QStringLiteral("c")));
    root.SetProperty(QString(), a);
    root.SetProperty(QString(), DeviceProperty(QStringLiteral("b"), QVariant(true)));
    return root;
}

// Lists direct children only, in list order. Text "true" and bool true both print as "true", so a
// case that cares about the kind must check GetType as well.
QStringList Names(const DeviceProperty& aNode)
{
    QStringList names;
    for (const DeviceProperty* child : aNode.GetList())
        names << child->GetName() + '=' + child->GetString();
    return names;
}

// A lookup that finds nothing returns a node that looks like a default-constructed one. A failing
// check here returns from this helper only, so the calling case goes on to its next line.
void VerifyEmpty(const DeviceProperty& aProperty)
{
    QCOMPARE(aProperty.GetType(), PropertyTypeVariant);
    QVERIFY(aProperty.GetName().isEmpty());
    QVERIFY(!aProperty.GetValue().isValid());
    QVERIFY(aProperty.GetList().isEmpty());
    QVERIFY(aProperty.GetString().isEmpty());
}

// A node that counts its destructions.
class CountedProperty : public DeviceProperty
{
public:
    CountedProperty(const QString& aName, int* aDeleted)
        : DeviceProperty(aName, QStringLiteral("v"))
        , iDeleted(aDeleted)
    {
    }
    // Runs when a parent deletes the node through a DeviceProperty pointer, because the base
    // destructor is virtual. The counter must outlive the node.
    ~CountedProperty() override { ++*iDeleted; }

private:
    int* iDeleted;
};
} // namespace

class tst_DeviceProperty : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot by name before the cases; a slot ending in _data supplies the rows
    // for the slot it is named after.
    void initTestCase();
    void kinds();
    void copiesAreDeep();
    void getMissingName();
    void pathNamingNoNode();
    void setReplacesInPlace();
    void pathSlashes_data();
    void pathSlashes();
    void namesAreCaseSensitiveAndFirstWins();
    void storingAPropertyIntoItsOwnTree();
    void setListOwnsItsChildren();

private:
    std::unique_ptr<LogCapture> iLog;
};

void tst_DeviceProperty::initTestCase()
{
    iLog.reset(new LogCapture);
}

void tst_DeviceProperty::kinds()
{
    VerifyEmpty(DeviceProperty());
    const DeviceProperty text(QStringLiteral("rescue"), QStringLiteral("true"));
    const DeviceProperty flag(QStringLiteral("rescue"), QVariant(true));
    QCOMPARE(text.GetType(), PropertyTypeString);
    QCOMPARE(flag.GetType(), PropertyTypeVariant);
    QCOMPARE(text.GetString(), QStringLiteral("true"));
    QCOMPARE(flag.GetString(), QStringLiteral("true"));

    DeviceProperty node;
    // A text alone sets the kind along with the value; the two-argument form below takes the kind
    // from the caller.
    node.SetValue(QStringLiteral("x"));
    QCOMPARE(node.GetType(), PropertyTypeString);
    node.SetValue(PropertyTypeVariant, QVariant(5));
    QCOMPARE(node.GetType(), PropertyTypeVariant);
    QCOMPARE(node.GetValue(), QVariant(5));
}

void tst_DeviceProperty::copiesAreDeep()
{
    DeviceProperty tree = MakeTree();
    DeviceProperty copy = tree.GetProperty(QString(), QStringLiteral("a"));
    QCOMPARE(copy.GetType(), PropertyTypeString);
    QCOMPARE(copy.GetString(), QStringLiteral("1"));
    QCOMPARE(Names(copy), QStringList{"child=c"});
    // Equal content is not enough: a different address shows that the copy has a child node of its
    // own.
    QVERIFY(copy.GetList().first() != tree.GetList().first()->GetList().first());

    // Done before the clone and the assignment, so a child shared with tree would make both read
    // "changed" instead of "c" below.
    copy.SetProperty(QString(), DeviceProperty(QStringLiteral("child"), QStringLiteral("changed")));
    std::unique_ptr<DeviceProperty> clone(tree.Clone());
    DeviceProperty assigned;
    assigned = tree;
    tree.SetProperty(QStringLiteral("a"), DeviceProperty(QStringLiteral("child"), QStringLiteral("new")));

    QCOMPARE(tree.GetProperty(QStringLiteral("a"), QStringLiteral("child")).GetString(), QStringLiteral("new"));
    QCOMPARE(clone->GetProperty(QStringLiteral("a"), QStringLiteral("child")).GetString(), QStringLiteral("c"));
    QCOMPARE(assigned.GetProperty(QStringLiteral("a"), QStringLiteral("child")).GetString(), QStringLiteral("c"));
}

void tst_DeviceProperty::getMissingName()
{
    const DeviceProperty tree = MakeTree();
    iLog->Text();
    VerifyEmpty(tree.GetProperty(QString(), QStringLiteral("none")));
    VerifyEmpty(tree.GetProperty(QStringLiteral("a"), QStringLiteral("none")));
    // Not finding the name under an existing node is silent; only a path that leads to no node is
    // logged, as the next case shows.
    QVERIFY(!iLog->Text().contains("property not found"));
}

void tst_DeviceProperty::pathNamingNoNode()
{
    DeviceProperty tree = MakeTree();
    iLog->Text();
    // The node a does have a child of this name, but a path that fails at its second part must not
    // fall back to a.
    VerifyEmpty(tree.GetProperty(QStringLiteral("a/missing"), QStringLiteral("child")));
    tree.SetProperty(QStringLiteral("missing"), DeviceProperty(QStringLiteral("x"), QStringLiteral("y")));
    // SetProperty does not create the nodes a path lacks, so the tree stays as it was.
    QCOMPARE(Names(tree), (QStringList{"a=1", "b=true"}));
    const QString log = iLog->Text();
    QVERIFY2(log.contains("|Information|DeviceStatus::GetProperty|property not found at \"a/missing\" with name \"child\""),
             qPrintable(log));
    QVERIFY(log.contains("|Information|DeviceStatus::SetProperty|property not found at \"missing\" with name \"x\""));
}

void tst_DeviceProperty::setReplacesInPlace()
{
    DeviceProperty tree = MakeTree();
    tree.SetProperty(QString(), DeviceProperty(QStringLiteral("a"), QVariant(2)));
    tree.SetProperty(QString(), DeviceProperty(QStringLiteral("c"), QStringLiteral("3")));
    // The new a takes position 0 of the old one, while c matches no name and goes to the end.
    QCOMPARE(Names(tree), (QStringList{"a=2", "b=true", "c=3"}));
    // The new node brings its own children (none), not the old ones.
    QVERIFY(tree.GetList().first()->GetList().isEmpty());
    QCOMPARE(tree.GetList().first()->GetType(), PropertyTypeVariant);
}

void tst_DeviceProperty::pathSlashes_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("bare") << "a";
    QTest::newRow("leading") << "/a";
    QTest::newRow("trailing") << "a/";
    // Empty parts between slashes are skipped, so this still names the single node a.
    QTest::newRow("doubled") << "//a//";
}

void tst_DeviceProperty::pathSlashes()
{
    QFETCH(QString, path);
    DeviceProperty tree = MakeTree();
    QCOMPARE(tree.GetProperty(path, QStringLiteral("child")).GetString(), QStringLiteral("c"));
    tree.SetProperty(path, DeviceProperty(QStringLiteral("child"), QStringLiteral("d")));
    QCOMPARE(tree.GetProperty(QStringLiteral("a"), QStringLiteral("child")).GetString(), QStringLiteral("d"));
    QCOMPARE(Names(tree), (QStringList{"a=1", "b=true"}));
}

void tst_DeviceProperty::namesAreCaseSensitiveAndFirstWins()
{
    DeviceProperty node;
    node.SetProperty(QString(), DeviceProperty(QStringLiteral("Name"), QStringLiteral("upper")));
    node.SetProperty(QString(), DeviceProperty(QStringLiteral("name"), QStringLiteral("lower")));
    QCOMPARE(node.GetList().size(), 2);
    QCOMPARE(node.GetProperty(QString(), QStringLiteral("Name")).GetString(), QStringLiteral("upper"));

    // Two children of one name: both operations use the first.
    QList<DeviceProperty*> twins{new DeviceProperty(QStringLiteral("t"), QStringLiteral("1")),
                                 new DeviceProperty(QStringLiteral("t"), QStringLiteral("2")), nullptr};
    DeviceProperty parent;
    parent.SetList(twins);
    // Three pointers give two children: the null one is left out.
    QCOMPARE(parent.GetList().size(), 2);
    QCOMPARE(parent.GetProperty(QString(), QStringLiteral("t")).GetString(), QStringLiteral("1"));
    parent.SetProperty(QString(), DeviceProperty(QStringLiteral("t"), QStringLiteral("3")));
    // Only the first t is replaced. The second keeps its value 2, so storing does not merge nodes
    // of one name.
    QCOMPARE(Names(parent), (QStringList{"t=3", "t=2"}));
}

void tst_DeviceProperty::storingAPropertyIntoItsOwnTree()
{
    DeviceProperty tree = MakeTree();
    // The stored node is the one being replaced, and a node's own child is
    // assigned to it: neither reads freed memory.
    const DeviceProperty* a = tree.GetList().first();
    // The argument lives inside the tree being changed, so its content must be taken before the
    // old node goes. The pointer is fetched again below, not reused.
    tree.SetProperty(QString(), *a);
    QCOMPARE(Names(tree), (QStringList{"a=1", "b=true"}));
    DeviceProperty* live = tree.GetList().first();
    *live = *live->GetList().first();
    // Assignment carries the name and the value, while the node keeps its place in the parent: a=1
    // has become child=c at position 0.
    QCOMPARE(Names(tree), (QStringList{"child=c", "b=true"}));
}

// A new list deletes the children it leaves out and keeps the ones it names
// again; a pointer given twice is owned, and deleted, once.
void tst_DeviceProperty::setListOwnsItsChildren()
{
    // Declared outside the block because the destructors still write to it when node goes out of
    // scope.
    int deleted = 0;
    {
        DeviceProperty node;
        auto* kept = new CountedProperty(QStringLiteral("kept"), &deleted);
        auto* dropped = new CountedProperty(QStringLiteral("dropped"), &deleted);
        node.SetList({kept, dropped});
        auto* added = new CountedProperty(QStringLiteral("added"), &deleted);
        node.SetList({added, kept, added, nullptr});
        QCOMPARE(deleted, 1);
        // The order is that of the new list, and the repeated pointer keeps its first position.
        QCOMPARE(Names(node), (QStringList{"added=v", "kept=v"}));
    }
    // One for dropped and one each for added and kept; a second delete of added would show as 4.
    QCOMPARE(deleted, 3);
}

QTEST_GUILESS_MAIN(tst_DeviceProperty)
#include "tst_DeviceProperty.moc"
