/*
 * Filters every character typed or committed by an input method through OnChar. The
 * valid-character set is applied first, then the mask template. While a mask is on, typing
 * overwrites rather than inserts, and SendLiteral writes template separators. m_typed mirrors what
 * was typed so that MaskCharAnswer can hold day/month or hour/minute limits. A range set by
 * SetRange makes each change recheck the number, recolour the background and refresh an optional
 * hint label. DateValueText and ParseDateValue convert between QDateTime and the dd/MM/yy,
 * dd/MM/yyyy and HH:mm texts.
 */
#include "ui/dialogs/mask_edit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBackspace = 8;

// Everything from space upward, except DEL, counts as printable, including codes above 0x7F.
bool Printable(int ch)
{
    return ch >= 0x20 && ch != 0x7F;
}
bool Digit(int ch)
{
    return ch >= '0' && ch <= '9';
}
bool Letter(int ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
bool HexDigit(int ch)
{
    return Digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// Positions outside the text read '\0'; with an empty m_typed, a test such as At(t, 0) == '3' is
// false.
char At(const std::string& text, int p)
{
    return p >= 0 && p < static_cast<int>(text.size()) ? text[p] : '\0';
}

// '0': a digit over its day/month or hour/minute limit is refused silently.
bool OverLimit(const MaskRules& r, int d, int p, const std::string& t)
{
    // Example for date style: after '3' at position 0, a '2' at position 1 is refused and a '1' is
    // accepted. At position 3 only '0' or '1' pass.
    if (r.dateStyle) {
        switch (p) {
        case 0: return d > '3';
        case 1: return At(t, 0) == '3' && d > '1';
        case 3: return d > '1';
        case 4: return At(t, 3) == '1' && d > '2';
        default: return false;
        }
    }
    // Time style takes its limits from the texts given by SetHours and SetMins. With hours "23",
    // position 0 refuses digits above '2', and after a '2' position 1 refuses digits above '3'.
    switch (p) {
    case 0: return d > At(r.hours, 0);
    case 1: return At(t, 0) == At(r.hours, 0) && d > At(r.hours, 1);
    case 3: return d > At(r.minutes, 0);
    case 4: return At(t, 3) == At(r.minutes, 0) && d > At(r.minutes, 1);
    default: return false;
    }
}

// snprintf cuts any output longer than the 1023 characters the buffer holds.
std::string Formatted(const std::string& format, auto... values)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, format.c_str(), values...);
    return buf;
}

} // namespace

MaskAnswer MaskCharAnswer(const MaskRules& r, int ch, int p, const std::string& typed)
{
    // This check comes first, so a position outside the mask refuses every character, alwaysValid
    // ones included.
    if (p < 0 || p >= static_cast<int>(r.mask.size()))
        return MaskAnswer::Refuse;
    if (ch > 0 && ch < 256 && r.alwaysValid.find(static_cast<char>(ch)) != std::string::npos)
        return MaskAnswer::Accept;
    bool ok = false;
    switch (r.mask[p]) {
    case '#': ok = Digit(ch) || ch == ' ' || ch == 'k' || ch == 'm'; break;
    case '&': ok = Printable(ch); break;
    case '0':
        if (!Digit(ch))
            return MaskAnswer::Refuse;
        // Only '0' answers RefuseSilently: a digit over its limit is dropped without the beep that
        // a wrong kind of character gets.
        return OverLimit(r, ch, p, typed) ? MaskAnswer::RefuseSilently : MaskAnswer::Accept;
    case '9': ok = Digit(ch) || (Printable(ch) && ch != ' '); break;
    case '?': ok = Letter(ch) || ch == ' '; break;
    case 'A': ok = Letter(ch) || Digit(ch); break;
    case 'H': ok = HexDigit(ch); break;
    case 'I': ok = HexDigit(ch) || ch == ','; break;
    case 'L': ok = Letter(ch); break;
    case 'X': ok = HexDigit(ch) || ch == ' '; break;
    case 'a': ok = Letter(ch) || Digit(ch) || ch == ' '; break;
    default: ok = false; break;
    }
    return ok ? MaskAnswer::Accept : MaskAnswer::Refuse;
}

CMaskEdit::CMaskEdit(QWidget* parent) : QLineEdit(parent)
{
    UpdateColours();
}

void CMaskEdit::SetMask(const std::string& mask, const std::string& literal, const std::string& alwaysValid)
{
    // An empty mask turns masking off but leaves the previous rules in m_rules.
    m_maskOn = false;
    if (mask.empty())
        return;
    m_rules.mask = mask;
    // A template whose length differs from the mask's is dropped, so no separators are inserted.
    m_rules.literal = literal.size() == mask.size() ? literal : std::string();
    m_rules.alwaysValid = alwaysValid;
    m_maskOn = true;
}

void CMaskEdit::SetValidChars(const std::string& chars)
{
    // An empty set leaves the filter as it was; SetValidChars never turns the filter off.
    if (chars.empty())
        return;
    m_validOn = true;
    m_validChars = chars.substr(0, 254);
}

void CMaskEdit::SetRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = maximum;
    m_rangeType = 'i';
}

void CMaskEdit::SetRange(double minimum, double maximum)
{
    m_min = minimum;
    m_max = maximum;
    m_rangeType = 'f';
}

void CMaskEdit::SetHint(QLabel* hint, const std::string& intFormat, const std::string& floatFormat)
{
    m_hint = hint;
    m_intHint = intFormat.substr(0, 511);
    m_floatHint = floatFormat.substr(0, 511);
}

// The text given here is also the template that backspace writes back from, and the starting
// m_typed for the limits.
void CMaskEdit::SetMaskedText(const std::string& text)
{
    m_maskLiteral = text;
    m_typed = text;
    setText(QString::fromStdString(text));
}

void CMaskEdit::SetHours(int hours)
{
    // Stored as decimal text; OverLimit compares its first two characters against positions 0 and
    // 1.
    m_rules.hours = std::to_string(hours);
}

void CMaskEdit::SetMins(int minutes)
{
    m_rules.minutes = std::to_string(minutes);
}

void CMaskEdit::Revalidate()
{
    CheckRange();
    UpdateColours();
}

void CMaskEdit::MarkInvalid()
{
    m_inRange = false;
    UpdateColours();
}

void CMaskEdit::MarkValid()
{
    m_inRange = true;
    UpdateColours();
}

void CMaskEdit::Beep()
{
    ++m_beeps;
    QApplication::beep();
}

QColor CMaskEdit::DisabledTextColour() const
{
    return QApplication::palette(this).color(QPalette::Disabled, QPalette::Text);
}

void CMaskEdit::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+A selects all, so that what is typed next replaces the value.
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const int key = event->key();
    // While a mask is on, Insert and Delete do nothing, so the text changes only through OnChar's
    // overwrite.
    if (m_maskOn && (key == Qt::Key_Insert || key == Qt::Key_Delete))
        return;
    // ch uses character codes: 8 for Backspace, 1 to 26 for Ctrl+A to Ctrl+Z, otherwise the first
    // printable character the key types. It stays -1 when there is none.
    int ch = -1;
    if (key == Qt::Key_Backspace)
        ch = kBackspace;
    else if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        ch = key - Qt::Key_A + 1;
    else if (!event->text().isEmpty() && Printable(event->text().at(0).unicode()))
        ch = event->text().at(0).unicode();
    if (ch >= 0 && ch != kBackspace && event->text().size() > 1) {
        // A key that types several characters (a composed or full-width
        // one among them) is filtered character by character.
        for (const QChar c : event->text())
            OnChar(c.unicode(), nullptr);
        return;
    }
    if (ch < 0) {
        // Keys that type nothing (arrows, Home, End...) keep their own handling.
        QLineEdit::keyPressEvent(event);
        return;
    }
    OnChar(ch, event);
}

void CMaskEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_validOn && !m_maskOn) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // What an input method commits is typed character by character, so the
    // same characters are refused as from the keyboard; nothing is composed
    // in the field meanwhile.
    const QString commit = event->commitString();
    QInputMethodEvent noComposition;
    QLineEdit::inputMethodEvent(&noComposition);
    for (const QChar c : commit)
        OnChar(c.unicode(), nullptr);
    event->accept();
}

void CMaskEdit::OnChar(int ch)
{
    OnChar(ch, nullptr);
}

void CMaskEdit::DefaultChar(int ch, QKeyEvent* original)
{
    // With the original key event, QLineEdit handles the key, so Ctrl shortcuts keep their effect.
    // Without one, only backspace and printable characters change the text.
    if (original)
        QLineEdit::keyPressEvent(original);
    else if (ch == kBackspace)
        backspace();
    else if (Printable(ch))
        insert(QString(QChar(ch)));
}

void CMaskEdit::SendLiteral(int ch)
{
    // The flag makes the nested OnChar skip the mask check and the separator step after it, so a
    // separator is written once and does not recurse.
    m_insertingLiteral = true;
    OnChar(ch, nullptr);
    m_insertingLiteral = false;
}

bool CMaskEdit::MaskCheck(int ch)
{
    if (!m_maskOn || !Printable(ch))
        return true;
    // Collapse the selection to its start.
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    deselect();
    setCursorPosition(start);
    int p = start;
    if (p >= static_cast<int>(m_rules.mask.size())) {
        Beep();
        return false;
    }
    // A separator at the caret is written first. With literal "__:__" and the caret at 2, ':' goes
    // in and the character is then checked at position 3.
    if (!m_rules.literal.empty() && m_rules.literal[p] != '_') {
        SendLiteral(static_cast<unsigned char>(m_rules.literal[p]));
        p = cursorPosition();
    }
    switch (MaskCharAnswer(m_rules, ch, p, m_typed)) {
    case MaskAnswer::Accept: return true;
    case MaskAnswer::RefuseSilently: return false;
    case MaskAnswer::Refuse: Beep(); return false;
    }
    return false;
}

void CMaskEdit::OnChar(int ch, QKeyEvent* original)
{
    // Backspace and codes 2, 22 and 24 (Ctrl+B, Ctrl+V and Ctrl+X in keyPressEvent's numbering)
    // pass the set. Any other code outside 1 to 255, or not in the set, is dropped without a beep.
    if (m_validOn && ch != kBackspace && ch != 2 && ch != 22 && ch != 24 &&
        (ch <= 0 || ch > 255 || m_validChars.find(static_cast<char>(ch)) == std::string::npos))
        return;
    if (!m_insertingLiteral && !MaskCheck(ch))
        return;
    if (m_maskOn && Printable(ch)) {
        // Typing overwrites the character at the caret.
        const int start = hasSelectedText() ? selectionStart() : cursorPosition();
        const int end = hasSelectedText() ? selectionStart() + static_cast<int>(selectedText().size()) : start;
        if (end < text().size()) {
            setSelection(start, end + 1 - start);
            del();
        } else if (hasSelectedText()) {
            del();
        }
        // The typed text follows the typing, also past its end, so that the
        // day/month and hour/minute limits hold in a control that started
        // empty.
        if (end < static_cast<int>(m_typed.size()) && ch < 256)
            m_typed[end] = static_cast<char>(ch);
        else if (end == static_cast<int>(m_typed.size()) && ch < 256)
            m_typed.push_back(static_cast<char>(ch));
        DefaultChar(ch, original);
    } else if (m_maskOn && ch == kBackspace) {
        const int caret = cursorPosition();
        // Under a mask, backspace moves the caret left and, when SetMaskedText gave a template,
        // writes the template's character back at that place. A selection, a caret at 0, or a
        // caret past m_typed beeps instead.
        if (!hasSelectedText() && caret > 0 && caret <= static_cast<int>(m_typed.size())) {
            cursorBackward(false);
            if (!m_maskLiteral.empty()) {
                SendLiteral(static_cast<unsigned char>(At(m_maskLiteral, caret - 1)));
                cursorBackward(false);
            }
        } else {
            Beep();
        }
    } else {
        DefaultChar(ch, original);
    }
    // The template's separators follow the character before them.
    if (!m_insertingLiteral && m_maskOn && !m_rules.literal.empty()) {
        // Example: with mask "00:00" and literal "__:__", typing "1" then "2" leaves the caret at
        // 2, so ':' is added and the caret ends at 3.
        const int p = cursorPosition();
        if (p < static_cast<int>(m_rules.literal.size()) && m_rules.literal[p] != '_')
            SendLiteral(static_cast<unsigned char>(m_rules.literal[p]));
    }
    if (m_rangeType)
        Revalidate();
}

void CMaskEdit::CheckRange()
{
    // std::atof reads only the leading number: "" and "abc" give 0, and "12x" gives 12.
    const std::string value = text().toStdString().substr(0, 253);
    const double v = std::atof(value.c_str());
    m_inRange = m_min <= v && v <= m_max;
    ShowHint();
}

void CMaskEdit::ShowHint()
{
    if (!m_hint)
        return;
    std::string hint;
    // An in-range value clears the hint label. An out-of-range value fills the format with the
    // limits, as int for 'i' and as double otherwise.
    if (!m_inRange)
        hint = m_rangeType == 'i' ? Formatted(m_intHint, static_cast<int>(m_min), static_cast<int>(m_max))
                                  : Formatted(m_floatHint, m_min, m_max);
    m_hint->setText(QString::fromStdString(hint));
}

QColor CMaskEdit::BackgroundColor() const
{
    // A control without a range keeps the normal background even when disabled; only its text
    // colour then shows the state.
    if (!m_rangeType)
        return kNormalBackground;
    if (!isEnabled())
        return kDisabledBackground;
    return m_inRange ? kNormalBackground : kOutOfRangeBackground;
}

void CMaskEdit::UpdateColours()
{
    QPalette p = palette();
    // Base is set for all three colour groups, so the range colour shows whether or not the window
    // is active.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Base, BackgroundColor());
    p.setColor(QPalette::Active, QPalette::Text, kTextColour);
    p.setColor(QPalette::Inactive, QPalette::Text, kTextColour);
    // A disabled control shows it by its text, as every other field does.
    p.setColor(QPalette::Disabled, QPalette::Text, DisabledTextColour());
    setPalette(p);
    update();
}

void CMaskEdit::focusInEvent(QFocusEvent* event)
{
    // Gaining focus shows the hint again for an out-of-range value.
    ShowHint();
    QLineEdit::focusInEvent(event);
}

void CMaskEdit::focusOutEvent(QFocusEvent* event)
{
    if (m_hint)
        m_hint->clear();
    QLineEdit::focusOutEvent(event);
}

void CMaskEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // Enabling or disabling changes what BackgroundColor answers, so the palette is rebuilt.
    if (event->type() == QEvent::EnabledChange)
        UpdateColours();
}

std::string DateValueText(const QDateTime& value, int length)
{
    if (!value.isValid())
        return {};
    // Length 8 gives "dd/MM/yy", length 5 gives "HH:mm", and any other length gives "dd/MM/yyyy";
    // an invalid value gives "".
    const char* format = length == 8 ? "dd/MM/yy" : length == 5 ? "HH:mm" : "dd/MM/yyyy";
    return value.toString(QString::fromLatin1(format)).toStdString();
}

QDateTime ParseDateValue(const std::string& text)
{
    const QString t = QString::fromStdString(text).trimmed();
    for (const char* format : {"dd/MM/yyyy HH:mm", "dd/MM/yyyy"})
        if (QDateTime value = QDateTime::fromString(t, QString::fromLatin1(format)); value.isValid())
            return value;
    // Example: "05/03/25" parses in Qt's two-digit reading as 1925, which is below 1930, so it
    // becomes 2025.
    if (QDate date = QDate::fromString(t, QStringLiteral("dd/MM/yy")); date.isValid()) {
        // Two-digit years 00 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
        if (date.year() < 1930)
            date = date.addYears(100);
        return QDateTime(date, QTime(0, 0));
    }
    // A time on its own is placed on the fixed date 30/12/1899; text matching none of the formats
    // gives an invalid QDateTime.
    if (const QTime time = QTime::fromString(t, QStringLiteral("HH:mm")); time.isValid())
        return QDateTime(QDate(1899, 12, 30), time);
    return {};
}
