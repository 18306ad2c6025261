#pragma once
// The port-log window of one output: one hexadecimal line per frame sent or
// answer received, the newest 1,001 lines, with Clear and Save.
// AddFrame and IsVisible may be called from any thread (AddFrame only queues
// the line to the GUI thread); everything else on the GUI thread. The window's
// last owner may be on any thread: it only schedules the deletion.
#include <QDialog>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/port_log_sink.h"

class QFont;
class QListWidget;
class QPushButton;

constexpr int kPortLogMaxLines = 1001;
constexpr std::size_t kPortLogMaxLineChars = 2047;

// "-> " or "<- " and "%02X " per byte, as many bytes as fit in 2,047 characters.
std::string FormatPortLogLine(const uint8_t* bytes, std::size_t length, int direction);
// The window title: "Port Log - " and the output's label and address, or
// its address alone when it has no label.
std::string PortLogTitle(const std::string& label, const std::string& address);

// True when every character a line can hold has one advance in the font.
bool PortLogFontIsEven(const QFont& font);
// The system's fixed font when its line characters are even, else the first
// installed font in which they are (fixed-pitch families first).
QFont PortLogFont();

class PortLog : public QDialog, public IPortLogSink {
    Q_OBJECT
public:
    explicit PortLog(QWidget* parent = nullptr);

    void AddFrame(const uint8_t* bytes, std::size_t length, int direction);
    // IPortLogSink
    bool IsVisible() const override { return m_visible; }
    void AddFrame(std::vector<uint8_t> bytes, int direction) override;
    void Show() override { ShowLog(); }

    // Appends a line, dropping the oldest beyond 1,001, and selects it.
    void AddLine(const std::string& text);

    void SetVisible() { m_visible = true; }
    void ClearVisible() { m_visible = false; }

    // What names the output in the title, asked each time the window is
    // shown (the output may have been edited since).
    void SetTitleSource(std::function<std::string()> title) { m_title = std::move(title); }
    // Shows the window and marks it visible.
    void ShowLog();

    void OnClear();
    // Writes every line and "\n" to a file the operator chooses.
    void OnSave();
    // The same to a given file; false when it cannot be written.
    bool SaveTo(const std::string& path) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QListWidget* m_lines;
    QPushButton* m_clear;
    QPushButton* m_save;
    std::atomic<bool> m_visible{false};
    std::function<std::string()> m_title;
    // The widest line so far, its text and its item in pixels: every line is
    // as wide as that, so the list scrolls sideways to the end of any line.
    int m_longestText = 0;
    int m_longestWidth = 0;
    int m_lineHeight = 0;
};

// Makes the hidden port-log window of an output; installed with
// SetPortLogFactory at start-up. Create runs on the GUI thread (the output
// creates its window when it starts or when its port log is first shown).
class PortLogFactory : public IPortLogFactory {
public:
    std::shared_ptr<IPortLogSink> Create(COutput& output) override;
};
