#pragma once
// A serial link: one port with its line settings, over which frames are
// written byte by byte and read as UECP or DXA frames with the serial policies
// of frame_cutter.h. A port name is "COM1" .. "COM66" (mapped to a device in
// config/ZELK_IP.ini) or, beginning with '/', the device itself.
// Concurrency: everything on the owner's thread except Write, which any thread
// may call at the same time (one mutex keeps each frame whole on the line).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/link/com_posix.h"
#include "engine/link/frame_cutter.h"
#include "engine/link/serial.h"

constexpr int kSioUecpMax = static_cast<int>(kUecpSerialFraming.maxLength); // longest UECP frame a reader stores
constexpr int kSioDxaMax = static_cast<int>(kDxaSerialFraming.maxLength);   // longest DXA frame
constexpr int kSioNoPort = 100;    // GetPortIndex of an unknown name
constexpr int kSioIdleLimitMs = 1000; // a read gives up after this long without a byte

class CSIO {
public:
    CSIO();
    // Closes the port if the owner has not.
    ~CSIO();
    CSIO(const CSIO&) = delete;
    CSIO& operator=(const CSIO&) = delete;

    void LoadProfileSettings();
    // 0, or -1 when the port cannot be opened or set up (nothing is kept;
    // OpenFailure says why).
    int Open();
    // Why the last Open failed, for an operator: what is wrong with the
    // port name, or the system's reason.
    const std::string& OpenFailure() const { return m_openFailure; }
    void Close();
    bool IsOpen() const { return m_serial != nullptr; }

    // 0, or -1 when the port stays busy for more than 100 waits of 10 ms
    // (the bytes before stay written) or the link is closed.
    int Write(const uint8_t* bytes, int n);
    int GetRxCount();
    // buffer holds at least kSioUecpMax bytes. 0 with n set, or -1 when
    // nothing arrives.
    int ReadUECPFrame(uint8_t* buffer, int& n);
    // buffer holds at least kSioDxaMax bytes.
    int ReadDxaFrame(uint8_t* buffer, int& n);
    // Waits as the readers do, then keeps the 0x06 and 0x15 bytes of those
    // waiting (at most capacity) and drops the rest.
    int ReadAckBytes(uint8_t* buffer, int capacity, int& n);
    // Frames the readers dropped for growing too long (none while the
    // serial policies hand long frames out as they stand).
    std::size_t GetDroppedCount() const { return m_uecpCutter.Overflows() + m_dxaCutter.Overflows(); }

    // "COM1".."COM66" give 0..65; any other name kSioNoPort.
    static int GetPortIndex(const std::string& name);
    const std::string& GetDescription();

    // Kept whole: a device path cut short names another device, or none.
    void SetPortName(const std::string& name) { m_portName = name; }
    const std::string& PortName() const { return m_portName; }
    void SetBaud(int32_t baud) { m_baud = baud; }
    int32_t Baud() const { return m_baud; }
    int DataBits() const { return m_dataBits; }
    int StopBits() const { return m_stopBits; }
    char Parity() const { return m_parity; }
    const std::string& Handshake() const { return m_handshake; }
    void SetWakeFd(int fd) { m_wakeFd = fd; }
    GFComPosix* Driver() const { return m_driver.get(); }
    // The open port's line hung up; it must be closed and opened again.
    bool HungUp() const { return m_driver && m_driver->IsHungUp(); }

private:
    void CloseLocked();
    // Next byte (0..255) within the idle limit, or -1.
    int NextByte();
    // Feeds the cutter until it completes a frame (copied to buffer: 0) or
    // the bytes stop (-1, the frame begun copied to buffer, the cutter reset).
    int ReadFrame(FrameCutter& cutter, uint8_t* buffer, int& n);

    int32_t m_baud = 9600;
    std::string m_portName = "COM2";
    std::unique_ptr<GFSerial> m_serial;
    std::unique_ptr<GFComPosix> m_driver;
    std::unique_ptr<PortSettings> m_settings;
    std::unique_ptr<LineStatus> m_lineStatus;
    std::string m_description;
    std::string m_openFailure;
    int m_dataBits = 8;
    int m_stopBits = 1;
    char m_parity = 'N';
    std::string m_handshake = "none";
    int m_wakeFd = -1;
    std::mutex m_writeMutex; // held for a whole frame and around open/close
    // The readers' framing (owner's thread); reset on open and close.
    FrameCutter m_uecpCutter{kUecpSerialFraming};
    FrameCutter m_dxaCutter{kDxaSerialFraming};
};
