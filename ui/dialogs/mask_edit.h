#pragma once
// A line edit that filters what is typed and colours itself: a set of valid
// characters, an input mask with a literal template, a numeric range check
// that paints it red outside the range, and its own colours, each off until
// switched on. Keys are handled as the characters they type (Ctrl+V is 22),
// several typed at once one by one. GUI thread only.
#include <QColor>
#include <QDateTime>
#include <QLineEdit>
#include <string>

class QLabel;

// The mask behaviour's rules, as set by SetMask and the date/time limits.
struct MaskRules {
    std::string mask;        // one mask character per position
    std::string literal;     // '_' where the user types, else the literal there
    std::string alwaysValid; // accepted at every position
    bool dateStyle = false;  // '0' checks day/month (true) or hour/minute digits
    std::string hours = "47";
    std::string minutes = "59";
};

enum class MaskAnswer { Accept, Refuse, RefuseSilently };

// Whether ch may be typed at position p (the template's literal there already
// typed) with typed the characters typed so far. A position at or past the
// end of the mask refuses.
MaskAnswer MaskCharAnswer(const MaskRules& rules, int ch, int p, const std::string& typed);

// ---- date and time texts (the date and time controls) ----

// A date value as text: "" for an invalid value; length 8 "dd/MM/yy",
// length 5 "HH:mm", any other length "dd/MM/yyyy".
std::string DateValueText(const QDateTime& value, int length);
// The value of "dd/MM/yyyy", "dd/MM/yy", "HH:mm" (on 30/12/1899, the day a
// time alone stands for) or a date and a time; invalid for any other text.
QDateTime ParseDateValue(const std::string& text);

class CMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CMaskEdit(QWidget* parent = nullptr);

    // mask on when mask is not empty; a template of another length than the
    // mask is emptied.
    void SetMask(const std::string& mask, const std::string& literal = {}, const std::string& alwaysValid = {});
    // Only these characters (and Backspace, Ctrl+B, Ctrl+V, Ctrl+X) may be
    // typed; at most 254 are kept. An empty text changes nothing.
    void SetValidChars(const std::string& chars);
    void SetRange(int minimum, int maximum);
    void SetRange(double minimum, double maximum);
    // The widget whose text shows the range while the value is outside it;
    // the formats take the two ends as ints or as doubles.
    void SetHint(QLabel* hint, const std::string& intFormat, const std::string& floatFormat);
    // The text becomes the typed text, the backspace template and the
    // control's text (the date and time controls fill a mask this way).
    void SetMaskedText(const std::string& text);
    // The hour and minute limits of the mask character '0'.
    void SetDateStyle(bool date) { m_rules.dateStyle = date; }
    void SetHours(int hours);
    void SetMins(int minutes);

    void Revalidate();
    void MarkInvalid();
    void MarkValid();

    // One character as typed: the whole filter and mask path.
    void OnChar(int ch);

    bool InRange() const { return m_inRange; }
    bool MaskOn() const { return m_maskOn; }
    const std::string& TypedText() const { return m_typed; }
    // The background the control paints now.
    QColor BackgroundColor() const;
    // The text colour of the control while it is disabled: the style's.
    QColor DisabledTextColour() const;
    // Refusals that sounded the warning beep so far.
    int Beeps() const { return m_beeps; }

    static constexpr QColor kTextColour{0, 0, 0};
    static constexpr QColor kNormalBackground{255, 255, 255};
    static constexpr QColor kOutOfRangeBackground{255, 0, 0};
    static constexpr QColor kDisabledBackground{212, 208, 200};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnChar(int ch, QKeyEvent* original);
    // The line edit's own handling of a character.
    void DefaultChar(int ch, QKeyEvent* original);
    void SendLiteral(int ch);
    bool MaskCheck(int ch);
    void Beep();
    void CheckRange();
    void ShowHint();
    void UpdateColours();

    MaskRules m_rules;
    bool m_maskOn = false;
    std::string m_typed;
    std::string m_maskLiteral; // m_strMaskLiteral: what backspace puts back
    bool m_insertingLiteral = false;
    char m_rangeType = 0; // 0 none, 'i', 'f'
    double m_min = 0, m_max = 0;
    bool m_inRange = true;
    QLabel* m_hint = nullptr;
    std::string m_intHint, m_floatHint;
    std::string m_validChars;
    bool m_validOn = false;
    int m_beeps = 0;
};
