#include "ui/EnterPressesButtons.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace {

class TEnterPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    // A key goes first to the focused widget, so a button sees it before its window does.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress) return false;
        const auto* Key = static_cast<QKeyEvent*>(Event);
        if (Key->key() != Qt::Key_Return && Key->key() != Qt::Key_Enter) return false;
        // Ctrl+Enter and the like are the window's shortcuts, not a press of the button.
        if ((Key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* Button = qobject_cast<QPushButton*>(Watched);
        if (Button == nullptr || !Button->hasFocus() || !Button->isEnabled()) return false;
        // A held key presses once, as Space does.
        if (!Key->isAutoRepeat()) Button->click();
        return true;
    }
};

}  // namespace

void InstallEnterPressesButtons(QApplication& App) {
    const QString Name = QStringLiteral("EnterPressesButtons");
    if (App.findChild<QObject*>(Name, Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* Filter = new TEnterPressesButtons(&App);
    Filter->setObjectName(Name);
    App.installEventFilter(Filter);
}
