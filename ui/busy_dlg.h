#pragma once
// A borderless window with one centred line of text, shown while a long
// operation runs on the GUI thread. GUI thread only.
#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;

class BusyDlg : public QDialog {
    Q_OBJECT
public:
    explicit BusyDlg(QWidget* parent = nullptr);

    // Stores the text (at most 254 characters).
    void SetText(const std::string& text);
    QString Text() const;
    // Shows the text at once, leaving the main window enabled.
    void Show(const std::string& text);
    // The same with the main window disabled until Hide.
    void ShowAndDisableMain(const std::string& text);
    void Hide();

signals:
    // Each text the window has shown, in order.
    void TextShown(const QString& text);

private:
    void Refresh(bool disableMain);

    QLabel* m_text;
    QString m_stored;
    QPointer<QWidget> m_disabledMain;
};

#include <functional>
// Runs work on a thread of its own and waits for it in a local event loop:
// windows keep painting and the workers' queued posts keep arriving while
// it blocks (a connect, a device test). User input waits until it is done.
// GUI thread only.
void RunOffGuiThread(const std::function<void()>& work);
