#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orv::test {

// Runs action on the next modal dialog once it is shown (exec() blocks the test until the
// action closes it). Returns the polling timer, which deletes itself once it acted; delete it to
// give up waiting. Header only: for GUI tests that link the widgets.
inline QPointer<QTimer> whenModalShown(std::function<void(QWidget *)> action)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
    return poll;
}

} // namespace orv::test
