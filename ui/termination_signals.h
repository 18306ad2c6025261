#pragma once
// SIGTERM, SIGINT and SIGHUP (the terminal or ssh session of a run by hand
// closing) close the main window through its normal close path:
// the handler only writes a byte to a pipe, and a socket notifier on the GUI
// thread reads it and closes the window. Install once, on the GUI thread.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QWidget* window);
    ~TerminationSignals() override;

private:
    void OnSignal();

    QPointer<QWidget> m_window;
    QSocketNotifier* m_notifier = nullptr;
};
