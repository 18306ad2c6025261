/*
 * Keeps a row's cell texts and state icon in its own storage and serves them to the list through
 * data(). SetText and SetImage only mark the changed columns in a bitmask, which TakeChanged
 * returns and clears. setData, the path the item's own setters take, tells the list at once.
 */
#include "ui/row_item.h"

#include <utility>

#include "ui/state_icons.h"

RowItem::RowItem(int columns) : QTreeWidgetItem(UserType), m_texts(static_cast<std::size_t>(columns)) {}

bool RowItem::SetText(int column, const std::string& text)
{
    std::string& shown = m_texts.at(static_cast<std::size_t>(column));
    if (shown == text)
        return false;
    shown = text;
    // One bit per column: a change to column 2 sets 0x4.
    m_changed |= 1u << column;
    return true;
}

bool RowItem::SetImage(int image)
{
    if (image == m_image)
        return false;
    m_image = image;
    // The icon sits in column 0, so it marks the same bit as column 0's text.
    m_changed |= 1u;
    return true;
}

uint32_t RowItem::TakeChanged()
{
    // Returns the bits and clears them in one step, so each change is reported once.
    return std::exchange(m_changed, 0u);
}

QVariant RowItem::data(int column, int role) const
{
    const bool cell = column >= 0 && column < static_cast<int>(m_texts.size());
    if (cell && (role == Qt::DisplayRole || role == Qt::EditRole))
        return QString::fromStdString(m_texts[static_cast<std::size_t>(column)]);
    // The initial -1 and any other index out of range fall through, so no icon is shown.
    if (column == 0 && role == Qt::DecorationRole && m_image >= 0 && m_image < kStateImageCount)
        return StateIcons()[static_cast<std::size_t>(m_image)];
    return QTreeWidgetItem::data(column, role);
}

void RowItem::setData(int column, int role, const QVariant& value)
{
    const bool cell = column >= 0 && column < static_cast<int>(m_texts.size());
    if (cell && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        // Told to the list at once, as QTreeWidgetItem does.
        std::string& shown = m_texts[static_cast<std::size_t>(column)];
        std::string text = value.toString().toStdString();
        // Only a real change notifies the list.
        if (shown != text) {
            shown = std::move(text);
            emitDataChanged();
        }
        return;
    }
    QTreeWidgetItem::setData(column, role, value);
}
