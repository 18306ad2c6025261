#include "ui/input_row_object.h"

InputRowData InputRowObject::RowData() const
{
    InputRowData d;
    d.port = m_input.GetPortInfo(true);
    d.type = m_input.GetTypeName();
    d.logData = m_input.Config().logData == 1;
    d.counters = m_input.GetCountersText();
    d.label = m_input.Config().label;
    return d;
}

bool InputRowObject::Highlighted() const
{
    // The active member of a running main/backup pair. (A QB17 input with its
    // TA on is lit too; that input type is not built yet.)
    const int type = m_input.GetType();
    if (type != kInputUecp && type != kInputDxa)
        return false;
    return m_input.IsRunning() != 0 && !m_input.Config().partner.empty() &&
           FindInput(m_input.Config().partner) != nullptr && m_input.m_active.load() != 0;
}

bool InputRowObject::KeepsRunningOnError() const
{
    const int type = m_input.GetType();
    return type == kInputGpio || type == kInputQb17;
}

void InputRowObject::SaveEnabled(bool enabled)
{
    m_input.Config().enabled = enabled;
    (void)m_input.Save();
}

void InputRowObject::ToggleLogging()
{
    m_input.SetLogData(m_input.Config().logData == 1 ? 0 : 1);
    (void)m_input.Save();
}

std::string InputRowObject::LogFileOfHour(LogKind kind) const
{
    return m_input.GetLogFileName(kind == LogKind::Data ? kInputLogData : kInputLogError);
}
