// A tree of nodes that carry a check state drawn as a picture before the node's icon, with the
// states passed down to children and summed up into parents.
#pragma once

#include <QPoint>
#include <QRect>
#include <QTreeWidget>

class QEvent;
class QMouseEvent;

// Node states:
//   -1  no state (no picture; counts as unchecked in its parent)
//    0  left alone: never changed by propagation, and nothing below it is touched
//    1  unchecked
//    2  checked
//    3  partly checked
//
// Setting a node to 1 or 2 sets every child that differs to the same state, and on through the
// children so changed. Every set then recomputes the parents up to the root: 1 when all counted
// children are unchecked, 2 when all are checked, 3 otherwise (also when no child is counted);
// the climb stops at a parent in state 0. Only a left press on the state picture changes a
// state from the user's side (1 -> 2, 2 and 3 -> 1); the keyboard never does.
class TCheckTree : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int StateNone = -1;
    static constexpr int StateIgnored = 0;
    static constexpr int StateUnchecked = 1;
    static constexpr int StateChecked = 2;
    static constexpr int StatePartial = 3;

    // The item data role (column 0) that holds a node's state. Writing it directly sets the
    // state without propagation.
    static constexpr int StateRole = Qt::UserRole + 0x100;

    // Width given to the state picture ahead of the node's icon.
    static constexpr int StatePictureWidth = 18;

    explicit TCheckTree(QWidget* Parent = nullptr);

    // A node's state; -1 for a node whose state was never set.
    static int State(const QTreeWidgetItem* Node);
    // Sets the state and propagates it as described above.
    void SetState(QTreeWidgetItem* Node, int State);

    // The first selected node, null when none is selected.
    QTreeWidgetItem* SelectedNode() const;
    // 0 for a root node, 1 for its children, and so on.
    static int Level(const QTreeWidgetItem* Node);
    // Every node, parents before their children, in display order.
    QList<QTreeWidgetItem*> Nodes() const;

    // Where the node's state picture is drawn, in viewport coordinates; empty when the node
    // shows no picture (states -1 and 0) or is not laid out.
    QRect StatePictureRect(const QTreeWidgetItem* Node) const;

signals:
    // A left click anywhere in the tree, after the tree has handled it (selection, state).
    void Click();

protected:
    bool viewportEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    // The node whose state picture is at Place, in viewport coordinates; null when none.
    QTreeWidgetItem* NodeOfPicture(const QPoint& Place) const;
    // A press on a state picture: selects the node and moves its state (1 -> 2, else -> 1).
    void MoveState(QTreeWidgetItem* Node);
    void SetStateValue(QTreeWidgetItem* Node, int State);
    void PassDown(QTreeWidgetItem* Node, int State);
    void SumUp(QTreeWidgetItem* Parent);

    bool FLeftPressed = false;
};
