#pragma once
// The serial port object over a driver (GFComLink), with its settings object
// (PortSettings) and line-status object (LineStatus): the waits with time-outs,
// line and block reads and text output that the driver leaves to its callers.
// Deleting a PortSettings or a LineStatus puts back what it found.
// Concurrency: one thread at a time, except that one other thread may write
// while the owner reads (the caller serialises its writers).
#include <cstdint>
#include <memory>

#include "engine/link/com_link.h"

class GFSerial;

class PortSettings {
public:
    explicit PortSettings(GFSerial* port = nullptr);
    PortSettings(const PortSettings&) = default;
    PortSettings& operator=(const PortSettings&) = default;
    ~PortSettings();

    int Attach(GFSerial* port);
    int Apply();
    int Read();
    int Set(long baud, char parity, int dataBits, int stopBits);
    long SetBaud(long baud);
    char SetParity(char parity);
    int SetDataBits(int dataBits);
    int SetStopBits(int stopBits);
    long Baud() const { return m_baud; }
    char Parity() const { return m_parity; }
    int DataBits() const { return m_dataBits; }
    int StopBits() const { return m_stopBits; }
    void Restore();
    void Dump(const ComDumpCallback& callback) const;

private:
    long m_baud = 1200;
    char m_parity = 'N';
    int m_dataBits = 8;
    int m_stopBits = 1;
    long m_savedBaud = 1200;
    char m_savedParity = 'N';
    int m_savedDataBits = 8;
    int m_savedStopBits = 1;
    GFComLink* m_driver = nullptr;
};

class LineStatus {
public:
    explicit LineStatus(GFSerial* port);
    explicit LineStatus(GFComLink* driver);
    LineStatus(const LineStatus&) = default;
    LineStatus& operator=(const LineStatus&) = default;
    ~LineStatus();

    int SetFlow(int inCode, int outCode);
    int GetFlow(int& inCode, int& outCode);
    int Refresh();
    int SendBreak(long milliseconds);
    int SetDTR(int on);
    int SetRTS(int on);
    int SetBreak(int on);
    // Two-bit fields of the line-status word.
    int DTR() const { return Field(0); }
    int RTS() const { return Field(1); }
    int Break() const { return Field(2); }
    int DSR() const { return Field(3); }
    int CTS() const { return Field(4); }
    int RI() const { return Field(5); }
    int CD() const { return Field(6); }
    int DCD() const { return Field(7); }
    int DRI() const { return Field(8); }
    int DCTS() const { return Field(9); }
    int DDSR() const { return Field(10); }
    int BD() const { return Field(11); }
    int PE() const { return Field(12); }
    int FE() const { return Field(13); }
    int OV() const { return Field(14); }
    int OE() const { return Field(15); }
    uint32_t Word() const { return m_word; }
    void Restore();
    void Dump(const ComDumpCallback& callback) const;

private:
    void Init();
    int Field(int slot) const { return static_cast<int>((m_word >> (2 * slot)) & 3u); }
    void SetField(int slot, int value)
    {
        m_word = (m_word & ~(3u << (2 * slot))) | ((static_cast<uint32_t>(value) & 3u) << (2 * slot));
    }

    int m_firstIn = 0;
    int m_firstOut = 0;
    int m_currentIn = 0;
    int m_currentOut = 0;
    uint32_t m_word = 0;
    GFComLink* m_driver = nullptr;
};

// Status summary bits (GetStatus).
constexpr uint16_t kSerialParityError = 1, kSerialFramingError = 2, kSerialOverflow = 4,
                   kSerialOverrun = 8, kSerialBreak = 16;

class GFSerial {
public:
    // Over an open driver (not owned): makes the settings object (the port
    // then runs 9,600 8N1) and the line-status object, and turns flow
    // control off. A driver with a pending error gets neither object.
    explicit GFSerial(GFComLink* driver);
    virtual ~GFSerial();
    GFSerial(const GFSerial&) = delete;
    GFSerial& operator=(const GFSerial&) = delete;

    // A byte 0..255, or -802 when none came within the time-out.
    virtual int ReadChar(long timeoutMs);
    virtual int WriteChar(char c);
    virtual int Reserved() { return kComNotSupported; }

    int Flush(int count);
    int FlushSend();
    int SetRxBufferSize(unsigned size, unsigned xoffLimit);
    int SetTxBufferSize(unsigned size);
    // buffer holds maximum + 1 bytes; the stored text is zero-terminated.
    int ReadString(char* buffer, unsigned maximum, int terminator, long timeoutMs);
    // buffer holds count + 1 bytes.
    int ReadBlock(uint8_t* buffer, unsigned count, long timeoutMs);
    int WriteBlock(const uint8_t* bytes, unsigned count);
    // Terminator: -1 none, -2 LF, -3 CR LF, 0..255 that byte.
    int WriteString(const char* text, int terminator);
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int SendImmediate(char c);
    int GetRxCount();
    int GetTxCount();
    void GetBufferStatus(ComBufferStatus& status);
    int GetStatus(uint16_t& summary);
    void SetCharDelay(long milliseconds) { m_charDelay = milliseconds; }
    int Yield();
    void Dump(const ComDumpCallback& callback);

    GFSerial& operator<<(char c);
    GFSerial& operator<<(const char* text);
    GFSerial& operator>>(int& value);

    GFComLink* Driver() const { return m_driver; }
    LineStatus* GetLineStatus() const { return m_lineStatus.get(); }
    PortSettings* GetPortSettings() const { return m_settings.get(); }
    int Reserved1() { return m_driver->Reserved1(); }
    int Reserved2() { return m_driver->Reserved2(); }

private:
    long m_charDelay = 0;
    GFComLink* m_driver;
    std::unique_ptr<LineStatus> m_lineStatus;
    std::unique_ptr<PortSettings> m_settings;
};
