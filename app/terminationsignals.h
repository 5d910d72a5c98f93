#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace orv::core {

// Turns the signals that ask the process to end (SIGTERM, SIGHUP, SIGINT) into a Qt signal on
// the thread that created the object, so that the program can leave through its ordinary close
// and save the profile instead of dying with it decrypted. The handler does nothing but write
// the signal's number into a pipe; a socket notifier reads it in the event loop. A signal that
// arrives before the event loop runs waits in the pipe. As long as the object lives, none of the
// three signals ends the process: repeated ones only report again. One object per process; its
// destruction puts back the handling that was there before.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up; the signals then act as before.
    bool isActive() const { return m_active; }

    // The signals handled: SIGTERM, SIGHUP and SIGINT.
    static QList<int> handledSignals();

Q_SIGNALS:
    // The process was asked to end by signalNumber.
    void received(int signalNumber);

private:
    void readPipe();

    int m_readFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};

} // namespace orv::core
