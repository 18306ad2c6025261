#pragma once
// The port-log window of one output: one hexadecimal line per frame sent
// ("-> ") or answer received ("<- "), at most 1,001 lines, with Clear and
// Save. The output's sender thread feeds it through AddFrame, which only
// queues a copy of the line to the GUI thread and never waits for it.
//
// AddFrame and IsVisible may be called from any thread; everything else on
// the GUI thread. Delete the window only after the feeding thread has ended.
#include <QDialog>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class QListWidget;
class QPushButton;

constexpr int kPortLogSent = 1;
constexpr int kPortLogReceived = 2;
constexpr int kPortLogMaxLines = 1001;
constexpr std::size_t kPortLogMaxLineChars = 2047;

// "-> " or "<- " and "%02X " per byte, as many bytes as fit in 2,047 characters.
std::string FormatPortLogLine(const uint8_t* bytes, std::size_t length, int direction);

class PortLog : public QDialog {
    Q_OBJECT
public:
    explicit PortLog(QWidget* parent = nullptr);

    void AddFrame(const uint8_t* bytes, std::size_t length, int direction);
    // Appends a line, dropping the oldest beyond 1,001, and selects it.
    void AddLine(const std::string& text);

    void SetVisible() { m_visible = true; }
    void ClearVisible() { m_visible = false; }
    bool IsVisible() const { return m_visible; }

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
};
