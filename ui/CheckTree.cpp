// The check tree: node states kept in the items, drawn by a delegate, propagated by SetState.
#include "ui/CheckTree.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <algorithm>

// The state pictures live in a resource file linked into a static library; the call pulls the
// resource object in and registers it. It has to stand outside any namespace.
static void RegisterTreePictures() {
    static const bool Registered = [] {
        Q_INIT_RESOURCE(typespage);
        return true;
    }();
    (void)Registered;
}

namespace {

constexpr int PictureSize = 16;

// The picture of a state; a null pixmap for the states that show none.
QPixmap StatePicture(int State) {
    RegisterTreePictures();
    static const QPixmap Unchecked(QStringLiteral(":/typespage/treestate_unchecked.png"));
    static const QPixmap Checked(QStringLiteral(":/typespage/treestate_checked.png"));
    static const QPixmap Partial(QStringLiteral(":/typespage/treestate_partial.png"));
    switch (State) {
        case TCheckTree::StateUnchecked:
            return Unchecked;
        case TCheckTree::StateChecked:
            return Checked;
        case TCheckTree::StatePartial:
            return Partial;
        default:
            return {};
    }
}

bool HasPicture(int State) {
    return State == TCheckTree::StateUnchecked || State == TCheckTree::StateChecked ||
           State == TCheckTree::StatePartial;
}

int StateOf(const QModelIndex& Index) {
    const QVariant Value = Index.data(TCheckTree::StateRole);
    return Value.isValid() ? Value.toInt() : TCheckTree::StateNone;
}

// The picture's square within the rectangle the view gives a node's first column.
QRect PictureRectIn(const QRect& ItemRect) {
    return QRect(ItemRect.left() + 1, ItemRect.top() + (ItemRect.height() - PictureSize) / 2,
                 PictureSize, PictureSize);
}

// Draws the state picture, then the icon and text in the space after it. The row's selection
// background spans the picture too.
class TStateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        const int State = StateOf(Index);
        if (!HasPicture(State)) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        QStyleOptionViewItem Whole = Option;
        initStyleOption(&Whole, Index);
        const QWidget* View = Option.widget;
        QStyle* Style = View ? View->style() : QApplication::style();
        Style->drawPrimitive(QStyle::PE_PanelItemViewItem, &Whole, Painter, View);
        Painter->drawPixmap(PictureRectIn(Option.rect), StatePicture(State));

        QStyleOptionViewItem Rest = Option;
        Rest.rect.setLeft(Option.rect.left() + TCheckTree::StatePictureWidth);
        QStyledItemDelegate::paint(Painter, Rest, Index);
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
        if (HasPicture(StateOf(Index))) {
            Size.rwidth() += TCheckTree::StatePictureWidth;
            Size.setHeight(std::max(Size.height(), PictureSize + 2));
        }
        return Size;
    }
};

}  // namespace

TCheckTree::TCheckTree(QWidget* Parent) : QTreeWidget(Parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    // Long node texts scroll sideways instead of being cut short. The one column is never
    // narrower than the view (see viewportEvent), so a click anywhere on a row hits its node
    // and a selected row is highlighted across the tree.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setTextElideMode(Qt::ElideNone);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(PictureSize, PictureSize));
    setItemDelegate(new TStateDelegate(this));
}

int TCheckTree::State(const QTreeWidgetItem* Node) {
    if (!Node) return StateNone;
    const QVariant Value = Node->data(0, StateRole);
    return Value.isValid() ? Value.toInt() : StateNone;
}

void TCheckTree::SetStateValue(QTreeWidgetItem* Node, int State) {
    Node->setData(0, StateRole, State);
}

void TCheckTree::SetState(QTreeWidgetItem* Node, int State) {
    if (!Node) return;
    SetStateValue(Node, State);
    if (State == StateUnchecked || State == StateChecked) PassDown(Node, State);
    SumUp(Node->parent());
}

// Children that differ take the state; the walk goes on only below the children it changed
// and never touches a node in state 0 or anything beneath it.
void TCheckTree::PassDown(QTreeWidgetItem* Node, int State) {
    for (int I = 0; I < Node->childCount(); ++I) {
        QTreeWidgetItem* Child = Node->child(I);
        const int Current = TCheckTree::State(Child);
        if (Current == StateIgnored || Current == State) continue;
        SetStateValue(Child, State);
        PassDown(Child, State);
    }
}

void TCheckTree::SumUp(QTreeWidgetItem* Parent) {
    for (; Parent; Parent = Parent->parent()) {
        if (State(Parent) == StateIgnored) return;
        bool AnyChecked = false;
        bool AnyUnchecked = false;
        bool AnyPartial = false;
        bool AnyCounted = false;
        for (int I = 0; I < Parent->childCount(); ++I) {
            switch (State(Parent->child(I))) {
                case StateNone:
                case StateUnchecked:
                    AnyUnchecked = AnyCounted = true;
                    break;
                case StateChecked:
                    AnyChecked = AnyCounted = true;
                    break;
                case StatePartial:
                    AnyPartial = AnyCounted = true;
                    break;
                default:
                    break;  // state 0 and unknown values are not counted
            }
        }
        int Summed = StatePartial;
        if (AnyCounted && !AnyPartial && !AnyChecked) Summed = StateUnchecked;
        if (AnyCounted && !AnyPartial && !AnyUnchecked) Summed = StateChecked;
        SetStateValue(Parent, Summed);
    }
}

QTreeWidgetItem* TCheckTree::SelectedNode() const {
    const QList<QTreeWidgetItem*> Selected = selectedItems();
    return Selected.isEmpty() ? nullptr : Selected.first();
}

int TCheckTree::Level(const QTreeWidgetItem* Node) {
    int Depth = 0;
    for (const QTreeWidgetItem* Up = Node ? Node->parent() : nullptr; Up; Up = Up->parent())
        ++Depth;
    return Depth;
}

QList<QTreeWidgetItem*> TCheckTree::Nodes() const {
    QList<QTreeWidgetItem*> All;
    for (QTreeWidgetItemIterator It(const_cast<TCheckTree*>(this)); *It; ++It) All.append(*It);
    return All;
}

QRect TCheckTree::StatePictureRect(const QTreeWidgetItem* Node) const {
    if (!Node || !HasPicture(State(Node))) return {};
    const QRect ItemRect = visualItemRect(Node);
    if (!ItemRect.isValid()) return {};
    return PictureRectIn(ItemRect);
}

bool TCheckTree::viewportEvent(QEvent* Event) {
    if (Event->type() == QEvent::Resize)
        header()->setMinimumSectionSize(std::max(viewport()->width(), 1));
    return QTreeWidget::viewportEvent(Event);
}

QTreeWidgetItem* TCheckTree::NodeOfPicture(const QPoint& Place) const {
    QTreeWidgetItem* Node = itemAt(Place);
    return Node && StatePictureRect(Node).contains(Place) ? Node : nullptr;
}

void TCheckTree::MoveState(QTreeWidgetItem* Node) {
    setCurrentItem(Node);
    SetState(Node, State(Node) == StateUnchecked ? StateChecked : StateUnchecked);
}

void TCheckTree::mousePressEvent(QMouseEvent* Event) {
    FLeftPressed = Event->button() == Qt::LeftButton;
    QTreeWidget::mousePressEvent(Event);
    if (Event->button() != Qt::LeftButton) return;
    if (QTreeWidgetItem* Node = NodeOfPicture(Event->position().toPoint())) MoveState(Node);
}

// The second press of a double click on a state picture is one more press on the box; it
// neither expands nor collapses the node.
void TCheckTree::mouseDoubleClickEvent(QMouseEvent* Event) {
    QTreeWidgetItem* Node =
        Event->button() == Qt::LeftButton ? NodeOfPicture(Event->position().toPoint()) : nullptr;
    if (!Node) {
        QTreeWidget::mouseDoubleClickEvent(Event);
        return;
    }
    FLeftPressed = true;
    MoveState(Node);
    Event->accept();
}

void TCheckTree::mouseReleaseEvent(QMouseEvent* Event) {
    QTreeWidget::mouseReleaseEvent(Event);
    const bool WasLeftClick = FLeftPressed && Event->button() == Qt::LeftButton;
    FLeftPressed = false;
    if (WasLeftClick) emit Click();
}
