// The check tree under the file types page: how states pass down and sum up, what the mouse
// and the keyboard may change, and that the state pictures are really drawn.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include "ui/CheckTree.h"

namespace {

// A tree written one node per entry: leading dots give the level, then "name:state"; a state
// of "-" leaves the node without one (-1). Nodes are made without propagation, so a case can
// start from any arrangement.
void Build(TCheckTree& Tree, const QStringList& Lines) {
    // Build clears the tree first, so it holds only the nodes of the given lines even if it was
    // filled before.
    Tree.clear();
    // Path[L] is the latest node made at level L, and a node at level L is hung under Path[L - 1];
    // a line more than one level deeper than the line before it has no parent to attach to.
    QList<QTreeWidgetItem*> Path;
    for (const QString& Line : Lines) {
        // Level counts the leading dots: "..a1:1" gives Level 2.
        int Level = 0;
        while (Line.at(Level) == u'.') ++Level;
        // The rest is split at the colon: "a1:1" gives the name "a1" and the state "1".
        const QStringList Parts = Line.mid(Level).split(u':');
        // Level 0 nodes become top-level items of the tree itself; any other node becomes a child
        // of the most recent node one level up.
        QTreeWidgetItem* Node =
            Level == 0 ? new QTreeWidgetItem(&Tree, QStringList{Parts[0]})
                       : new QTreeWidgetItem(Path.at(Level - 1), QStringList{Parts[0]});
        // Entries deeper than the new node are dropped before it is added. After "R", ".a", "..a1"
        // the path is [R, a, a1]; the line ".z" keeps [R] and appends z, giving [R, z], so a
        // following "..z1" goes under z and not under a.
        Path = Path.mid(0, Level);
        Path.append(Node);
        // With no state set, TCheckTree::State reports -1, which the expected strings show as
        // "a:-1".
        if (Parts[1] != QStringLiteral("-")) {
            // The node's own state, without propagation.
            Node->setData(0, TCheckTree::StateRole, Parts[1].toInt());
        }
    }
    // Every node is expanded so child rows are shown and have rectangles the mouse cases can hit;
    // the double-click case also relies on its category starting expanded.
    Tree.expandAll();
}

// Returns the first node in Nodes() order whose text matches, or nullptr; the cases give every
// node a distinct name.
QTreeWidgetItem* Find(const TCheckTree& Tree, const QString& Name) {
    for (QTreeWidgetItem* Node : Tree.Nodes())
        if (Node->text(0) == Name) return Node;
    return nullptr;
}

// "name:state" of every node in display order.
QString States(const TCheckTree& Tree) {
    QStringList All;
    for (QTreeWidgetItem* Node : Tree.Nodes())
        All.append(Node->text(0) + u':' + QString::number(TCheckTree::State(Node)));
    return All.join(u' ');
}

QPoint PictureCentre(const TCheckTree& Tree, const QString& Name) {
    // The rectangle is used as viewport coordinates, since every click is sent to the viewport.
    return Tree.StatePictureRect(Find(Tree, Name)).center();
}

QPoint TextPoint(const TCheckTree& Tree, const QString& Name) {
    const QRect Row = Tree.visualItemRect(Find(Tree, Name));
    // The point lies 30 pixels past the state picture's width, on the row's text, at the row's
    // vertical middle.
    return QPoint(Row.left() + TCheckTree::StatePictureWidth + 30, Row.center().y());
}

}  // namespace

class TestCheckTree : public QObject {
    Q_OBJECT

private slots:
    // init runs before every case and every data row, so each starts from a new, empty, shown
    // tree; waiting for exposure lets mouse events and grab() reach a mapped window.
    void init() {
        FTree = std::make_unique<TCheckTree>();
        FTree->resize(300, 300);
        FTree->show();
        QVERIFY(QTest::qWaitForWindowExposed(FTree.get()));
    }
    void cleanup() { FTree.reset(); }

    // States used below: 1 unchecked, 2 checked, 3 partly checked, 0 a node that is neither
    // counted nor passed through, -1 no state at all.
    void SetStatePropagates_data() {
        QTest::addColumn<QStringList>("Tree");
        QTest::addColumn<QString>("Node");
        QTest::addColumn<int>("NewState");
        QTest::addColumn<QString>("Expected");

        // Setting a to 2 leaves b at 1, so the children are mixed and R goes from 1 to 3.
        QTest::newRow("one of two children checked: parent partly checked")
            << QStringList{"R:1", ".a:1", ".b:1"} << "a" << 2 << "R:3 a:2 b:1";
        QTest::newRow("last child checked: parent checked")
            << QStringList{"R:3", ".a:2", ".b:1"} << "b" << 2 << "R:2 a:2 b:2";
        // a has no state and b becomes 1, so both count as unchecked and R gets 1.
        QTest::newRow("children without state count as unchecked")
            << QStringList{"R:-", ".a:-", ".b:2"} << "b" << 1 << "R:1 a:-1 b:1";
        QTest::newRow("a partly checked child keeps the parent partly checked")
            << QStringList{"R:1", ".a:3", ".b:1"} << "b" << 2 << "R:3 a:3 b:2";
        // After c is set to 0 no child is counted at all, and the parent then gets 3.
        QTest::newRow("no counted child: parent partly checked")
            << QStringList{"R:2", ".a:0", ".b:0", ".c:-"} << "c" << 0 << "R:3 a:0 b:0 c:0";
        QTest::newRow("children in state 0 are not counted")
            << QStringList{"R:1", ".a:0", ".b:1"} << "b" << 2 << "R:2 a:0 b:2";
        // Setting R to 2 reaches a, a1 and b; z is in state 0, so neither z nor its child z1 is
        // changed.
        QTest::newRow("checking a parent checks its children, state 0 and below untouched")
            << QStringList{"R:1", ".a:1", "..a1:1", ".z:0", "..z1:1", ".b:3"} << "R" << 2
            << "R:2 a:2 a1:2 z:0 z1:1 b:2";
        QTest::newRow("unchecking a partly checked parent unchecks every child")
            << QStringList{"R:3", ".a:2", ".b:1", ".c:2"} << "R" << 1 << "R:1 a:1 b:1 c:1";
        // a was already 2, so the walk does not enter it and a1 keeps 1; b changed from 1, so b1
        // follows to 2.
        QTest::newRow("the walk down passes only through children it changed")
            << QStringList{"R:1", ".a:2", "..a1:1", ".b:1", "..b1:1"} << "R" << 2
            << "R:2 a:2 a1:1 b:2 b1:2";
        // With x at 2 and y at 1, m becomes 3; then m at 3 and n at 1 make R 3.
        QTest::newRow("the climb reaches the root")
            << QStringList{"R:1", ".m:1", "..x:1", "..y:1", ".n:1"} << "x" << 2
            << "R:3 m:3 x:2 y:1 n:1";
        QTest::newRow("the climb stops at a node in state 0")
            << QStringList{"R:1", ".m:0", "..x:1", "..y:1"} << "x" << 2 << "R:1 m:0 x:2 y:1";
        // a becomes 3 while a1 keeps 1, yet the climb still runs and R becomes 3.
        QTest::newRow("setting partly checked passes nothing down")
            << QStringList{"R:1", ".a:1", "..a1:1"} << "a" << 3 << "R:3 a:3 a1:1";
        // Only R, the parent of a, is recomputed; b and the separate top-level S with its child c
        // keep their states.
        QTest::newRow("siblings are not touched by the climb")
            << QStringList{"R:2", ".a:2", ".b:2", "S:1", ".c:1"} << "a" << 1
            << "R:3 a:1 b:2 S:1 c:1";
    }
    // SetState is called directly, without the mouse.
    void SetStatePropagates() {
        QFETCH(QStringList, Tree);
        QFETCH(QString, Node);
        QFETCH(int, NewState);
        QFETCH(QString, Expected);
        Build(*FTree, Tree);
        FTree->SetState(Find(*FTree, Node), NewState);
        QCOMPARE(States(*FTree), Expected);
    }

    // Each row names the node whose state picture gets one left click, and the states expected
    // afterwards.
    void PressOnPictureMovesState_data() {
        QTest::addColumn<QStringList>("Tree");
        QTest::addColumn<QString>("Node");
        QTest::addColumn<QString>("Expected");

        QTest::newRow("unchecked format becomes checked")
            << QStringList{"C:1", ".f:1", ".g:1"} << "f"
            << "C:3 f:2 g:1";
        QTest::newRow("checked format becomes unchecked")
            << QStringList{"C:2", ".f:2", ".g:2"} << "g"
            << "C:3 f:2 g:1";
        // A click on state 3 gives 1, not 2, and every child follows.
        QTest::newRow("partly checked category unchecks all its formats")
            << QStringList{"C:3", ".f:2", ".g:1", ".h:2"} << "C"
            << "C:1 f:1 g:1 h:1";
        QTest::newRow("unchecked category checks all its formats")
            << QStringList{"C:1", ".f:1", ".g:1"} << "C"
            << "C:2 f:2 g:2";
        QTest::newRow("checked category unchecks all its formats")
            << QStringList{"C:2", ".f:2", ".g:2"} << "C"
            << "C:1 f:1 g:1";
    }
    void PressOnPictureMovesState() {
        QFETCH(QStringList, Tree);
        QFETCH(QString, Node);
        QFETCH(QString, Expected);
        Build(*FTree, Tree);
        // The spy is made after Build, so only the click below is counted.
        QSignalSpy Clicks(FTree.get(), &TCheckTree::Click);

        QTest::mouseClick(FTree->viewport(), Qt::LeftButton, {}, PictureCentre(*FTree, Node));

        QCOMPARE(States(*FTree), Expected);
        // The press also selects the node and emits Click exactly once.
        QCOMPARE(FTree->SelectedNode(), Find(*FTree, Node));
        QCOMPARE(Clicks.count(), 1);
    }

    // Only the picture is a check box: the rest of the row selects, and the keyboard and the
    // right button change nothing.
    void OtherInputLeavesStates() {
        Build(*FTree, {"C:3", ".f:2", ".g:1"});
        const QString Before = States(*FTree);
        QSignalSpy Clicks(FTree.get(), &TCheckTree::Click);

        // A left click on the text selects g and still emits Click, but leaves every state as it
        // was.
        QTest::mouseClick(FTree->viewport(), Qt::LeftButton, {}, TextPoint(*FTree, "g"));
        QCOMPARE(FTree->SelectedNode(), Find(*FTree, "g"));
        QCOMPARE(States(*FTree), Before);
        QCOMPARE(Clicks.count(), 1);

        FTree->setFocus();
        // g is current after the click and Up makes f current, so Space is tried on two different
        // nodes.
        for (const Qt::Key Key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Plus,
                                  Qt::Key_Minus, Qt::Key_Up, Qt::Key_Space})
            QTest::keyClick(FTree.get(), Key);
        QCOMPARE(States(*FTree), Before);

        // A right click on the picture itself neither changes a state nor emits Click, as the
        // count stays at 1.
        QTest::mouseClick(FTree->viewport(), Qt::RightButton, {}, PictureCentre(*FTree, "C"));
        QCOMPARE(States(*FTree), Before);
        QCOMPARE(Clicks.count(), 1);

        // A click below the last node still reaches the page's handler.
        QTest::mouseClick(FTree->viewport(), Qt::LeftButton, {},
                          QPoint(50, FTree->viewport()->height() - 5));
        // Five pixels above the bottom of the viewport is below all three rows; the click emits
        // Click once more and changes no state.
        QCOMPARE(Clicks.count(), 2);
        QCOMPARE(States(*FTree), Before);
    }

    // Each press of a double click on the box moves the state; the node stays expanded.
    void DoubleClickOnPicture() {
        Build(*FTree, {"C:1", ".f:1", ".g:1"});
        QSignalSpy Clicks(FTree.get(), &TCheckTree::Click);
        const QPoint Box = PictureCentre(*FTree, "C");
        // What the window system delivers: press, release, double click, release.
        QTest::mouseClick(FTree->viewport(), Qt::LeftButton, {}, Box);
        QTest::mouseDClick(FTree->viewport(), Qt::LeftButton, {}, Box);
        QTest::mouseRelease(FTree->viewport(), Qt::LeftButton, {}, Box);
        // The two presses take C from 1 to 2 and back to 1, its children with it, so the states
        // end where they began.
        QCOMPARE(States(*FTree), QStringLiteral("C:1 f:1 g:1"));
        // The double click on the picture does not collapse C, which Build left expanded.
        QVERIFY(Find(*FTree, "C")->isExpanded());
        // One Click per press: the plain click and the double click.
        QCOMPARE(Clicks.count(), 2);

        // Elsewhere on the row a double click still opens and closes the node.
        const QRect Row = FTree->visualItemRect(Find(*FTree, "C"));
        // 20 pixels past the picture's width lands on C's text, where the double click collapses
        // the expanded node.
        QTest::mouseDClick(
            FTree->viewport(), Qt::LeftButton, {},
            QPoint(Row.left() + TCheckTree::StatePictureWidth + 20, Row.center().y()));
        QVERIFY(!Find(*FTree, "C")->isExpanded());
        QCOMPARE(States(*FTree), QStringLiteral("C:1 f:1 g:1"));
    }

    void NodesWithoutStateShowNoPicture() {
        Build(*FTree, {"C:-", "D:0", "E:1"});
        // A node with no state and a node in state 0 both get an empty picture rectangle; state 1
        // gets one.
        QVERIFY(FTree->StatePictureRect(Find(*FTree, "C")).isEmpty());
        QVERIFY(FTree->StatePictureRect(Find(*FTree, "D")).isEmpty());
        QVERIFY(!FTree->StatePictureRect(Find(*FTree, "E")).isEmpty());
        const QString Before = States(*FTree);
        const QRect Row = FTree->visualItemRect(Find(*FTree, "C"));
        // Eight pixels in from the row's left is where C's picture would be; the click there
        // changes nothing since C has none.
        QTest::mouseClick(FTree->viewport(), Qt::LeftButton, {},
                          QPoint(Row.left() + 8, Row.center().y()));
        QCOMPARE(States(*FTree), Before);
    }

    // The pictures come from the program's resources: the tick's middle pixel is black when
    // checked, grey when partly checked and white (the box's inside) when unchecked.
    void PicturesAreDrawn() {
        Build(*FTree, {"a:1", "b:2", "c:3"});
        // Selection and current item are cleared so no highlight or focus frame is drawn over the
        // pictures when the viewport is grabbed.
        FTree->clearSelection();
        FTree->setCurrentItem(nullptr);
        const QImage Shot = FTree->viewport()->grab().toImage();
        const auto TickPixel = [&](const QString& Name) {
            const QRect Picture = FTree->StatePictureRect(Find(*FTree, Name));
            // The grabbed image is at the screen's device pixel ratio, while StatePictureRect is
            // in logical pixels.
            const qreal Ratio = Shot.devicePixelRatio();
            // The offset (6, 9) from the picture's top-left is scaled to image pixels: with a
            // ratio of 2 and the picture at (4, 0), the pixel read is at (20, 18).
            return Shot.pixelColor(((Picture.topLeft() + QPoint(6, 9)) * Ratio));
        };
        QCOMPARE(TickPixel("a"), QColor(Qt::white));
        QCOMPARE(TickPixel("b"), QColor(Qt::black));
        QCOMPARE(TickPixel("c"), QColor(128, 128, 128));
    }

private:
    std::unique_ptr<TCheckTree> FTree;
};

// QTEST_MAIN creates the QApplication and runs the private slots as test functions; the moc
// include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestCheckTree)
#include "test_types_checktree.moc"
