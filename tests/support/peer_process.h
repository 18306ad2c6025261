#pragma once
// Test access to the simulated peers (tools/sim_encoder, tools/sim_studio):
// PeerProcess starts one program from the build folder, reads its READY lines
// (ports and pty paths) and its records, and stops it with SIGTERM and reaps it
// when it goes. InProcessEncoders runs the same encoder server on a thread of
// the test process. Records are collected as they arrive; tests wait for what
// they need with generous time limits.
// Each object is used by one test thread; the collecting threads are internal.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/peer/encoder_server.h"
#include "tools/peer/net.h"
#include "tools/peer/record.h"

// Records arriving from a collecting thread, waited on by the test thread.
class RecordBook {
public:
    using Predicate = std::function<bool(const std::vector<peer::Record>&)>;

    void Add(peer::Record record);
    std::vector<peer::Record> Records() const;
    // Records of one kind ("uecp", "sent", ...), optionally of one index.
    std::vector<peer::Record> Records(const std::string& kind, int index = -1) const;
    // The records from position from on (all kinds), and from moved past
    // them: a test following thousands of records looks at each once, and
    // holds the lock the collecting thread needs only for the new ones.
    std::vector<peer::Record> RecordsSince(std::size_t& from) const;
    // Waits until done(records) holds; false after timeoutMs.
    bool WaitFor(const Predicate& done, int timeoutMs = 10000) const;
    // Waits until there are at least count records of kind (and index, unless -1).
    bool WaitForCount(const std::string& kind, std::size_t count, int index = -1, int timeoutMs = 10000) const;

protected:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<peer::Record> m_records;
};

class PeerProcess : public RecordBook {
public:
    struct Endpoint {
        std::string transport; // tcp, udp, pty, dev
        std::string host;      // tcp, udp
        int port = 0;          // tcp, udp
        std::string path;      // pty, dev
        std::string extra;     // the rest of the READY line ("http=8080")
    };

    // program is the name of a tools program ("sim_encoder"); it starts at once.
    PeerProcess(const std::string& program, const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Waits for "READY ALL"; false when the program ended or the time ran out.
    bool WaitReady(int timeoutMs = 10000);
    Endpoint At(int index) const;
    int Port(int index) const { return At(index).port; }
    std::string Path(int index) const { return At(index).path; }
    // Waits for a line of standard output that is not a record ("SENT ALL").
    bool WaitForLine(const std::string& line, int timeoutMs = 10000) const;

    void WriteStdin(const std::string& text);
    void CloseStdin();
    // SIGTERM, then reap (SIGKILL after 10 s). The exit code, 128 + signal when
    // killed, -1 when it was not running. Later calls return the same.
    int Stop();
    pid_t Pid() const { return m_pid; }

private:
    void ReadOutput();

    pid_t m_pid = -1;
    peer::Fd m_stdin;
    peer::Fd m_stdout;
    std::thread m_reader;
    std::map<int, Endpoint> m_endpoints;
    std::vector<std::string> m_lines;
    bool m_ready = false;
    bool m_ended = false;
    int m_exit = -1;
    bool m_stopped = false;
};

// Simulated encoders on a thread of the test process (no program to start).
class InProcessEncoders : public RecordBook, private peer::RecordSink {
public:
    // Binds and creates everything before returning; ok() tells whether it did.
    explicit InProcessEncoders(std::vector<peer::EncoderSpec> specs);
    ~InProcessEncoders() override;
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    int Port(int index) const;
    std::string Path(int index) const;

private:
    void Write(const peer::Record& record) override { Add(record); }

    peer::EncoderServer m_server;
    peer::Fd m_stop;
    std::thread m_thread;
    bool m_ok = false;
    std::string m_error;
};
