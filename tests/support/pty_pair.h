#pragma once
// A pseudo-terminal pair for serial tests: the code under test opens the
// slave by its path, the test drives the master. The test keeps its own
// slave descriptor open so the pair survives the port being closed.
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_path; }

    // Writes all bytes to the master (the port receives them).
    void Send(const std::vector<uint8_t>& bytes) const;
    // Reads from the master until count bytes came or timeoutMs passed.
    std::vector<uint8_t> Receive(std::size_t count, int timeoutMs = 5000) const;
    // Closes the master: the slave side hangs up.
    void CloseMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};
