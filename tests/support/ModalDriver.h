// Answers the next modal window from inside its own event loop, as a user at the screen would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

class TModalDriver {
public:
    // Runs Action on the first modal window that opens. With CloseAfter, a dialog that the
    // action left open is then cancelled, so the caller's exec() always returns.
    explicit TModalDriver(std::function<void(QWidget*)> Action, bool CloseAfter = false)
        : FAction(std::move(Action)) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this, CloseAfter] {
            QWidget* Modal = QApplication::activeModalWidget();
            if (!Modal) return;
            FTimer.stop();
            FSeen = true;
            FAction(Modal);
            if (!CloseAfter) return;
            if (auto* Dialog = qobject_cast<QDialog*>(Modal); Dialog && Dialog->isVisible())
                Dialog->reject();
        });
        FTimer.start();
    }
    bool Seen() const { return FSeen; }

private:
    std::function<void(QWidget*)> FAction;
    QTimer FTimer;
    bool FSeen = false;
};
