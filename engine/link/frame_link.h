#pragma once
// One frame link of an input or an output, whatever the medium (TCP client,
// TCP server with one client, UDP receiver or sender, serial line): inputs and
// outputs work on this interface only. Frames go out as given and come in
// still stuffed.
// Concurrency: Send, Cancel, LocalPort and the properties from any thread;
// everything else on the owner's thread (an input worker, an output sender).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/link/refused_clients.h"
#include "engine/link/send_queue.h"
#include "platform/wake_fd.h"

enum class FrameLinkKind { TcpClient, TcpServer, UdpSender, UdpReceiver, Serial };

// How long ReadFrame waits.
enum class FrameWait {
    None,   // only what is there: a listed frame, or bytes waiting on a serial
            // line (which then reads on until the frame is complete or 1 s
            // passes without a byte)
    Answer, // as long as an encoder's answer may take: a network link 120 ms for a
            // listed frame; a serial line until 1 s passes without a byte
};

// Where Open goes.
struct FrameLinkEndpoint {
    std::string host;       // client and sender links: the peer's dotted address
    int port = 0;           // client and sender links: the peer's port; server and
                            // receiver links: the local port (0: any free one)
    std::string comPort;    // serial: "COMn" or a device path
    int baudRate = 9600;    // serial
    int clientCheckMs = -1; // server: how often waitingForClient runs while no
                            // client comes (-1: never; the wait then only ends
                            // for a client, a stop or the client-check wake)
    int clientCheckWake = -1; // server: a descriptor the wait for a client also
                              // watches; readable, waitingForClient runs at once
};

// What a server link reports while it opens, on the owner's thread.
struct FrameLinkEvents {
    std::function<void()> listening;                        // bound and listening; now waiting for a client
    std::function<void(const std::string&)> clientAccepted; // a client came (its dotted address)
    // clientCheckMs passed without a client, or the client-check wake was
    // signalled: how long until the next check (-1: only on the wake).
    std::function<int()> waitingForClient;
};

// Built by MakeFrameLink.
struct FrameLinkOptions {
    // A descriptor that becomes readable on a stop request: waiting for a
    // client, serial reads and writes, and the close delay give way to it.
    int stopFd = -1;
    // Serial: Close first waits this long (unless a stop comes) so the last
    // bytes can leave.
    int closeDelayMs = 0;
    // Network: the wake the link signals when a frame is listed or dropped
    // or its receive side ends, and on a TCP server link when answers begin
    // to wait in its send queue, so the owner's wait watches for room (an
    // owner may share its own; it must outlive the link). Null: the link
    // keeps one of its own.
    platform::WakeFd* newsWake = nullptr;
    // Network links with a receive thread (UDP receivers): its name, as
    // tools like top -H show it.
    const char* threadName = nullptr;
    // DXA frames (FF..FF, the DXA policies of frame_cutter.h) instead of
    // UECP frames: TCP server and serial links.
    bool dxaFraming = false;
};

class IFrameLink {
public:
    // Open results.
    static constexpr int kOpened = 0;
    static constexpr int kOpenFailed = -1;
    static constexpr int kNoPeer = 1;      // server: listening, but the client that came could not be taken
    static constexpr int kOpenStopped = 2; // server: a stop came while waiting for a client
    // ReadFrame results.
    static constexpr int kFrame = 0;
    static constexpr int kFrameLost = -1; // a frame came but was too long to hand out (counted)
    static constexpr int kNoFrame = -2;   // no complete frame within the wait

    virtual ~IFrameLink() = default;

    virtual FrameLinkKind Kind() const = 0;

    // Connects (client, sender), listens and waits for one client (server),
    // binds (receiver) or opens the port (serial). A client link that is
    // already connected stays as it is.
    virtual int Open(const FrameLinkEndpoint& where, const FrameLinkEvents& events = {}) = 0;
    // Gives the link up and forgets frames listed; ends a Cancel. true when
    // there was something to give up: a network link always, a serial line
    // when it was open. A TCP server link first refuses the clients still
    // waiting on its port (TakeRefusedClients).
    virtual bool Close() = 0;
    // Gives up the connection before the next Open. A TCP server link keeps
    // its port listening, so a client that connects meanwhile is served
    // next; every other link closes as Close does.
    virtual bool Reset() { return Close(); }
    // Sends one whole frame (a UDP sender: one datagram; a TCP server: queued
    // behind the frames before it, written as the studio reads). 0, or -1
    // when the link is closed, cancelled, cannot send back (UDP receiver) or
    // fails.
    virtual int Send(const uint8_t* bytes, int n) = 0;
    // The next frame into buffer (kFrame, n set), else kNoFrame or
    // kFrameLost with n = 0.
    virtual int ReadFrame(std::span<uint8_t> buffer, int& n, FrameWait wait) = 0;
    // Sleeps until wakeFd is signalled, timeoutMs passes (-1: no limit), or
    // the link has news: a frame listed or dropped or the receive side ended
    // (network links; each wakes one wait) or, with watchInput, bytes waiting
    // on a serial line (these wake every wait until they are read) or a
    // serial line hanging up. A TCP link reads what its peer sent here (one
    // read, its frames listed). A TCP server link that serves a client also
    // writes answers waiting in its send queue as the studio takes them, and
    // watches its port: another client that connects is refused
    // (TakeRefusedClients).
    virtual void Wait(int timeoutMs, int wakeFd, bool watchInput) = 0;
    // Frames listed (network) or bytes waiting (serial).
    virtual int Pending() = 0;
    // The peer has gone: the connection closed, the receive side ended, or
    // a serial line hung up. Never for a UDP sender.
    virtual bool PeerGone() const = 0;
    // Why the connection ended, as an operator is told it, when it failed or
    // the link gave its peer up rather than the peer closing it in order
    // ("" then, while it lasts, and for links that cannot tell).
    virtual std::string EndReason() const { return {}; }
    // The same without a look of its own: what the last read or wait found.
    // For a caller about to Wait, which watches the peer itself (a close
    // ends the wait at once), so a look first would only cost a call.
    virtual bool PeerSeenGone() const { return PeerGone(); }
    // Frames can come back the other way (not over UDP).
    virtual bool IsTwoWay() const = 0;
    // An encoder may be set to take short frames (address to message,
    // without STA, CRC and STP) over this link; a serial line always carries
    // whole frames.
    virtual bool TakesShortFrames() const = 0;
    // Frames the link has dropped since it was made: too long for its
    // buffer, its list full, or too long to hand out.
    virtual std::size_t DroppedFrames() const = 0;
    // Frames given to Send that never went out, since the link was made:
    // dropped oldest first while the peer did not read (how often that began,
    // and whether it goes on), or still queued when the connection ended.
    // The link has news when the dropping begins, not for every frame
    // dropped. TCP server links only; the others send before Send returns.
    virtual FrameSendQueue::Losses SendLosses() const { return {}; }
    // Makes an Open or Send blocked on another thread give up at once, and
    // later ones fail, until the next Close. (Serial lines give way to the
    // stop descriptor instead.)
    virtual void Cancel() = 0;
    // Network: the client's or peer's dotted address ("---" before a client
    // came); serial: the port name.
    virtual std::string PeerAddress() const = 0;
    // The local port a server or receiver link is bound to; 0 otherwise.
    virtual int LocalPort() const = 0;
    // The errno of the last Open that failed (0: unknown or no system
    // error).
    virtual int OpenError() const { return 0; }
    // Why the last Open failed, as an operator is told it ("": unknown): the
    // system's text of OpenError, or what is wrong with a serial port name.
    virtual std::string OpenFailure() const;
    // What the last failed Open to where tried and why, for its owner's
    // line: "connect to 10.0.0.5:6666: Connection refused", "listen on port
    // 8000: Address already in use", "open serial port COM3: No such file or
    // directory" (no reason when none is known).
    virtual std::string FailedOpenText(const FrameLinkEndpoint& where) const = 0;
    // The clients a TCP server link has refused since the last call, for the
    // owner's error log and Drop counter; none for other links.
    virtual std::vector<RefusedClient> TakeRefusedClients() { return {}; }
    // The frames begun on a serial line that a second without a byte cut
    // short since the last call (the bytes that came; more than the opening
    // byte, which alone is most often the closing byte of the frame cut
    // before), for the owner's error log and Drop counter; none for other
    // links.
    virtual std::vector<std::vector<uint8_t>> TakeCutFrames() { return {}; }
};

std::unique_ptr<IFrameLink> MakeFrameLink(FrameLinkKind kind, const FrameLinkOptions& options = {});

// The frames link has dropped since the last call (seen keeps the count
// between calls; 0 for a new link), for its owner's Drop counter.
int TakeNewDrops(const IFrameLink& link, std::size_t& seen);
// The owner's error-log line for them.
std::string LinkDropText(int dropped);
// What a fault report of such drops is keyed by (a plural phrase).
constexpr const char* kLinkDropWhat = "frames dropped by the link (too long or receive list full)";
// How long a read of an answer (FrameWait::Answer) waits at most on a link
// of the kind: "120 ms" on the network, "1 s" (without a byte) on a serial line.
std::string AnswerWaitText(FrameLinkKind kind);
