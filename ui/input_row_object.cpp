#include "ui/input_row_object.h"

#include <cerrno>

#include "engine/event_log.h"
#include "engine/input_helper.h"
#include "platform/dir_watch.h"

InputRowData InputRowObject::RowData() const
{
    InputRowData d;
    d.port = m_object.GetPortInfo(true);
    d.type = m_object.GetTypeName();
    d.logData = m_object.Config().logData == 1;
    d.counters = m_object.GetCountersText();
    d.label = m_object.Config().label;
    return d;
}

bool InputRowObject::Highlighted() const
{
    // A QB17 input whose last notification was TA on, and the active member
    // of a running main/backup pair.
    const int type = m_object.GetType();
    if (type == kInputQb17)
        return m_object.GetLastNotifiedValue() == 1;
    if (type != kInputUecp && type != kInputDxa)
        return false;
    return m_object.IsRunning() != 0 && m_object.IsActive() != 0 &&
           CInputHelper::FindMutualPartner(m_object.GetFileName(), m_object.Config().partner) >= 0;
}

bool InputRowObject::KeepsRunningOnError() const
{
    // A serial UECP or DXA input whose line hung up tries it again every
    // second until the device is back: it stays ticked and enabled.
    const int type = m_object.GetType();
    return type == kInputGpio || type == kInputQb17 || m_object.RetriesAfterError();
}

SaveResult InputRowObject::SaveEnabled(bool enabled)
{
    // A start ticks the rows of enabled inputs: their files stay untouched.
    if (m_object.Config().enabled == enabled)
        return {};
    m_object.Config().enabled = enabled;
    return Rewrite(m_object.FilePath(), [this] { return m_object.Save(); });
}

SaveResult InputRowObject::ToggleLogging()
{
    m_object.SetLogData(m_object.Config().logData == 1 ? 0 : 1);
    return Rewrite(m_object.FilePath(), [this] { return m_object.Save(); });
}

std::string InputRowObject::LogFileOfHour(LogKind kind) const
{
    return m_object.GetLogFileName(kind == LogKind::Data ? kInputLogData : kInputLogError);
}

void InputRowObject::Reload()
{
    if (m_object.Reload() != 0)
        g_eventLog.LogLine("CONFIG\tCannot load config file: 'config/in/" + m_object.GetFileName() + ".txt'");
}

MirrorSettings InputRowObject::Mirror() const
{
    const InputConfig& c = m_object.Config();
    return {c.partner, c.switchOverSeconds, c.isMain};
}

SaveResult InputRowObject::WriteMirror(const MirrorSettings& mirror)
{
    return Rewrite(m_object.FilePath(),
                   [&] { return m_object.SaveMirror(mirror.partner, mirror.switchOverSeconds, mirror.isMain); });
}

void InputRowObject::SetMirror(const MirrorSettings& mirror)
{
    // The input may run: its worker reads the partner as the change is made.
    m_object.SetMirror(mirror.partner, mirror.switchOverSeconds, mirror.isMain);
}
