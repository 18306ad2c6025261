#pragma once
// One row of a main-view list: the texts of its cells and its state icon are
// kept here and nowhere else (the list reads them through data(), and a text
// set through the item's own setText lands here too), with the columns that
// changed since the list was last told of the row. The view changes cells
// with SetText and SetImage and then tells the list once per row
// (TakeChanged): a busy row costs one notice, not one per cell. GUI thread
// only.
#include <QTreeWidgetItem>
#include <cstdint>
#include <string>
#include <vector>

class RowItem : public QTreeWidgetItem {
public:
    explicit RowItem(int columns);
    // false when the cell shows text already (nothing changes then).
    bool SetText(int column, const std::string& text);
    const std::string& Text(int column) const { return m_texts.at(static_cast<std::size_t>(column)); }
    // The state icon of column 0 (StateImage); false when it shows it already.
    bool SetImage(int image);
    int Image() const { return m_image; }
    // The columns changed since the last call, a bit per column.
    uint32_t TakeChanged();

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;

private:
    std::vector<std::string> m_texts;
    int m_image = -1;
    uint32_t m_changed = 0;
};
