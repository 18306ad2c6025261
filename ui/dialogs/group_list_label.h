#pragma once
// The field that shows an encoder group list (";"-separated names): one line
// that keeps its width however long the list, cut with "…" where it does not
// fit; the whole list shows as its tooltip, wrapped after its ';'s. text() is
// always the whole list, so the dialogs read and store it unchanged. GUI
// thread only.
#include <QLabel>

class GroupListLabel : public QLabel {
    Q_OBJECT
public:
    explicit GroupListLabel(QWidget* parent = nullptr);

    // The list as the field shows it now.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
