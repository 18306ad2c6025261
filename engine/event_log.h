#pragma once
// The daily event log (log/event/current_event.log) and the SNMPv2c traps
// to up to two managers. Every operation writes its line and queues its trap
// (whether or not the line could be written) under one lock, so every
// operation may be called from any thread and lines never mix. Traps are sent by a thread
// per manager, in the order they were queued, so a slow manager or name
// look-up never holds up the thread that reports an event, nor the traps of
// the other manager.
// Their community is [SNMP] Community of config/ZELK_IP.ini (default "orchid").
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/util/mutex_lock.h"
#include "platform/clock.h"

// Notification identifiers and the one variable binding of every trap.
constexpr const char* kTrapOidEvent = "1.3.6.1.4.1.99999.10.6.0.1";
constexpr const char* kTrapOidTa = "1.3.6.1.4.1.99999.10.6.0.3";
constexpr const char* kTrapOidPty = "1.3.6.1.4.1.99999.10.6.0.4";
constexpr const char* kTrapOidLi = "1.3.6.1.4.1.99999.10.6.0.5";
constexpr const char* kTrapOidText = "1.3.6.1.4.1.99999.10.6.1.1";

// "log/event/DD.MM.YYYY.log" of the day, under base (which ends in '/').
std::string EventDayFileName(const std::string& base, const platform::LocalTime& t);
// "HH:MM:SS".
std::string EventTimeText(const platform::LocalTime& t);

class CTrapSender;

class CEventLog {
public:
    CEventLog();
    ~CEventLog(); // stops the trap thread as StopTraps does
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // stop 0: line "ZELK_START" and trap "ZELK START"; stop 1: trap "ZELK STOP" only.
    void LogStartStop(int stop);
    // At the end of the server: sends the traps still queued within a second
    // and drops the rest with a line; a name look-up that hangs holds it up no
    // longer. Not to be called inside an event.
    void StopTraps();
    // Traps dropped because the queue of traps to send was full (both managers).
    uint64_t DroppedTraps() const;
    // Replaces the name look-up of trap managers (tests); stops the trap
    // thread as StopTraps does.
    void SetTrapResolver(std::function<bool(const std::string& host, std::string& numeric)> resolver);
    void LogLiState(int psn, int li, int regional);
    void LogLiMode(int regional);
    // Traps only (no line).
    void TrapTaChange(const std::string& port, const std::string& label, int taTpFlags, int dsn,
                      int psn);
    void TrapPtyChange(const std::string& port, const std::string& label, int pty, int dsn, int psn);
    // Lines only.
    void LogPtyChange(const std::string& address, const std::string& label, int pty, int dxa,
                      int uecpAddress, int dsn, int psn);
    void LogPortSwitch(const std::string& port, const std::string& label,
                       const std::string& partnerPort, const std::string& partnerLabel);
    void LogQueueOverflow(const std::string& address, const std::string& label, int limit);
    // The count line of the overflows folded after the first (line and trap).
    void LogQueueOverflowRepeats(const std::string& address, const std::string& label,
                                 const std::string& countLine);
    void LogInputTimeout(const std::string& port, const std::string& label, int seconds);
    // A serial input's line hung up (the port is closed and opened again).
    void LogInputHangUp(const std::string& port, const std::string& label);
    // That serial input's port opened again after the hang-up.
    void LogInputLineBack(const std::string& port, const std::string& label);
    // The wall clock stepped by stepMs (positive: forward).
    void LogClockStep(int64_t stepMs);
    // One line of its own, no trap (a failure the operator must hear about once).
    void LogLine(const std::string& text);

    // The day's file name and the time stamp of "now".
    std::string GetDatedFileName() const;
    std::string GetTimeText() const;

private:
    // Under m_lock, first in every event with a line: takes the time stamp
    // and, when the day changed (or, at the first event after a start, the
    // current file was last written on an earlier day), sets the lines so far
    // aside as the ended day's; then moves the days set aside to their files
    // (never over an existing file: added to its end). A move that fails
    // is tried again at the next event, and until then the current file
    // holds each day's lines apart from the next day's, so no day's lines are
    // ever filed under another day. Returns the current file's path.
    std::string BeginEvent();
    void EndDay(const std::string& current, const std::string& dayFile);
    void MovePendingDays(const std::string& current);
    void Event(const std::string& line, const std::string& trap, const char* oid);
    void TrapOnly(const std::string& trap, const char* oid);
    // Lines to write once the lock is released.
    using Said = std::vector<std::string>;
    void QueueTrap(const std::string& text, const char* oid, Said& said);
    void Say(const Said& said);

    // A day whose lines wait in the current file to be moved to its file:
    // the first end bytes of it, less those of the days before it.
    struct PendingDay {
        std::string file;
        std::uintmax_t end = 0;
        bool copied = false; // its lines are in its file; only the current file is left to cut
    };

    CMutexLock m_lock;
    std::string m_dayFileName; // empty until the first event after a start
    std::vector<PendingDay> m_pendingDays; // oldest first
    std::string m_timeText;
    // Last, so they stop first: their threads may still write a line. One
    // per manager: the first and the second.
    std::array<std::unique_ptr<CTrapSender>, 2> m_traps;
};

extern CEventLog g_eventLog;
