#include "ui/port_log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine/output.h"

#include "ui/ui_prompt.h"

std::string FormatPortLogLine(const uint8_t* bytes, std::size_t length, int direction)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = direction == kPortLogSent ? "-> " : "<- ";
    for (std::size_t i = 0; i < length && line.size() + 3 <= kPortLogMaxLineChars; ++i) {
        line.push_back(kHex[bytes[i] >> 4]);
        line.push_back(kHex[bytes[i] & 0x0F]);
        line.push_back(' ');
    }
    return line;
}

std::string PortLogTitle(const std::string& label, const std::string& address)
{
    return "Port Log - " + (label.empty() ? address : label + " (" + address + ")");
}

bool PortLogFontIsEven(const QFont& font)
{
    // Every character a line can hold: the direction marks, hex digits, spaces.
    static const QString kLineChars = QStringLiteral("-<> 0123456789ABCDEF");
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(kLineChars.at(0));
    return std::all_of(kLineChars.begin(), kLineChars.end(),
                       [&](QChar c) { return metrics.horizontalAdvance(c) == advance; });
}

QFont PortLogFont()
{
    // The system's fixed font first. Its fixed-pitch flag is not asked: some
    // monospace fonts (Noto Sans Mono) have a few wide glyphs and are not
    // flagged, although every character of a line has one width in them.
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (PortLogFontIsEven(system))
        return system;
    const QStringList families = QFontDatabase::families();
    for (const bool flagged : {true, false})
        for (const QString& family : families) {
            if (QFontDatabase::isFixedPitch(family) != flagged)
                continue;
            QFont candidate(system);
            candidate.setFamily(family);
            if (PortLogFontIsEven(candidate))
                return candidate;
        }
    return system; // no such font here: AddLine still measures each line
}

PortLog::PortLog(QWidget* parent)
    : QDialog(parent), m_lines(new QListWidget(this)), m_clear(new QPushButton(QStringLiteral("Clear"), this)),
      m_save(new QPushButton(QStringLiteral("Save"), this))
{
    setObjectName(QStringLiteral("portLog"));
    setWindowTitle(QStringLiteral("Port Log"));
    setModal(false);
    m_lines->setObjectName(QStringLiteral("lineList"));
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_clear->setAutoDefault(false);
    m_save->setAutoDefault(false);
    // Every line gets the size of the longest so far (AddLine), so the rows
    // stay uniform and a long line scrolls sideways instead of being cut.
    m_lines->setUniformItemSizes(true);
    // Hex digits of one width line up byte under byte. The font is looked for
    // once: every output has a window of its own.
    static const QString kFamily = PortLogFont().family();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamily(kFamily);
    m_lines->setFont(font);
    m_lines->setTextElideMode(Qt::ElideNone);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_clear, &QPushButton::clicked, this, &PortLog::OnClear);
    connect(m_save, &QPushButton::clicked, this, &PortLog::OnSave);
    resize(400, 230);
}

void PortLog::AddFrame(const uint8_t* bytes, std::size_t length, int direction)
{
    // Built on the caller's thread; the GUI thread gets its own copy later.
    std::string line = FormatPortLogLine(bytes, length, direction);
    QMetaObject::invokeMethod(this, [this, line = std::move(line)] { AddLine(line); }, Qt::QueuedConnection);
}

void PortLog::AddFrame(std::vector<uint8_t> bytes, int direction)
{
    AddFrame(bytes.data(), bytes.size(), direction);
}

void PortLog::AddLine(const std::string& text)
{
    if (m_lines->count() >= kPortLogMaxLines)
        delete m_lines->takeItem(0);
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    // Measured in pixels: in a font whose line characters differ, a line of as
    // many characters as the longest may still be wider ("DD" against "11").
    // A line that would be narrower even in the widest glyphs is not measured.
    const QFontMetrics metrics(m_lines->font());
    const int widest = static_cast<int>(std::min<std::size_t>(text.size(), kPortLogMaxLineChars)) * metrics.maxWidth();
    if (m_longestWidth == 0 || widest > m_longestText) {
        const int textWidth = metrics.horizontalAdvance(item->text());
        if (m_longestWidth == 0 || textWidth > m_longestText) {
            m_longestText = textWidth;
            QStyleOptionViewItem opt;
            opt.initFrom(m_lines);
            opt.font = m_lines->font();
            opt.features = QStyleOptionViewItem::HasDisplay;
            opt.text = item->text();
            const QSize size = m_lines->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), m_lines);
            m_longestWidth = std::max(m_longestWidth, size.width());
            m_lineHeight = std::max(m_lineHeight, size.height());
        }
    }
    item->setSizeHint(QSize(m_longestWidth, m_lineHeight));
    m_lines->addItem(item);
    // The newest line comes into view below; a view scrolled sideways stays there.
    QScrollBar* sideways = m_lines->horizontalScrollBar();
    const int across = sideways->value();
    m_lines->setCurrentRow(m_lines->count() - 1);
    sideways->setValue(across);
}

void PortLog::ShowLog()
{
    if (m_title)
        setWindowTitle(QString::fromStdString(m_title()));
    show();
    raise();
    SetVisible();
}

void PortLog::OnClear()
{
    m_lines->clear();
    m_longestText = 0;
    m_longestWidth = 0;
}

void PortLog::OnSave()
{
    const std::string path =
        UiPrompt().SaveFileName(this, "txt", "Log Datei (*.txt);;Alle Dateien (*.*)");
    if (!path.empty())
        SaveTo(path);
}

bool PortLog::SaveTo(const std::string& path) const
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "w+"), &std::fclose);
    if (!file)
        return false;
    for (int i = 0; i < m_lines->count(); ++i)
        std::fprintf(file.get(), "%s\n", m_lines->item(i)->text().toStdString().c_str());
    return true;
}

void PortLog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const QRect r = rect();
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    m_lines->setGeometry(r.left() + 15, r.top() + 34, right - 15 - (r.left() + 15), bottom - 50 - (r.top() + 34));
    const QSize clear = m_clear->sizeHint();
    m_clear->setGeometry(r.left() + 15, bottom - 14 - clear.height(), clear.width(), clear.height());
    const QSize save = m_save->sizeHint();
    m_save->setGeometry(r.left() + 22 + save.width(), bottom - 14 - save.height(), save.width(), save.height());
}

void PortLog::closeEvent(QCloseEvent* event)
{
    // The sender stops logging; the lines stay until the output stops.
    ClearVisible();
    QDialog::closeEvent(event);
}

void PortLog::reject()
{
    ClearVisible();
    QDialog::reject();
}

std::shared_ptr<IPortLogSink> PortLogFactory::Create(COutput& output)
{
    // The output passes no parent: the window is a top-level window of its own.
    auto* log = new PortLog(nullptr);
    log->SetTitleSource([&output] {
        const std::shared_ptr<const COutputConfig> config = output.GetConfig();
        return PortLogTitle(config->label, config->GetAddressText());
    });
    return std::shared_ptr<IPortLogSink>(log, [](IPortLogSink* sink) {
        // The last owner may be the sender thread: only the GUI thread may
        // delete a widget. Once the application object is gone no event loop
        // runs any more, and the window is left to the end of the process.
        if (QCoreApplication::instance())
            static_cast<PortLog*>(sink)->deleteLater();
    });
}
