#pragma once
// A property sheet for input pages: the caller adds the pages (it has none of
// its own); a change of the mode (0, 1 or 2) removes the first page. No
// command of the main window opens it. GUI thread only.
#include <QDialog>

class QTabWidget;

class InputPropertySheet : public QDialog {
    Q_OBJECT
public:
    // mode: the mode the sheet starts in.
    explicit InputPropertySheet(int mode = 0, QWidget* parent = nullptr);

    // The sheet takes the page; its index.
    int AddPage(QWidget* page, const QString& title);
    int PageCount() const;
    QWidget* Page(int index) const;

    // A mode of 0, 1 or 2 other than the present one removes (and deletes)
    // the first page; true when a page was removed. Other numbers change
    // nothing.
    bool SetMode(int mode);
    int Mode() const { return m_mode; }

private:
    QTabWidget* m_tabs;
    int m_mode;
};
