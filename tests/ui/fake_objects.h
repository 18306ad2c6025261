#pragma once
// Input and output objects for the view tests: a worker thread that runs
// until asked to stop and takes a set time to end, counters the test sets,
// and a factory that builds them from fixture files and records its calls.
//
// Fixture file content (first line): "enabled", "disabled" or "bad" (an
// output that fails to load); an input file that cannot be read gives a
// disabled input with its stem.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/output_config.h"
#include "engine/util/app_path.h"
#include "ui/row_objects.h"
#include "ui/ui_prompt.h"

class FakeWorker {
public:
    ~FakeWorker() { Join(); }
    void Start()
    {
        Join();
        starts++;
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = false;
        }
        running = true;
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopRequested; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs.load()));
            running = false;
        });
    }
    void RequestStop()
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        m_cv.notify_all();
    }
    void Stop()
    {
        stops++;
        RequestStop();
        Join();
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> running{false};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> stopDelayMs{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopRequested = false;
    std::thread m_thread;
};

// What the fake input and output have in common: the row data the test
// sets, the worker, the enabled flag and its saves, and the log files under
// log/<folder>/<stem>.
template <class Interface, class Data>
class FakeRowObject : public Interface {
public:
    FakeRowObject(std::string stem, std::string logFolder)
        : stem(std::move(stem)), m_logFolder(std::move(logFolder))
    {
    }
    // The whole fake, as the tests post it.
    void* PostKey() const override { return const_cast<void*>(dynamic_cast<const void*>(this)); }
    platform::RowChange& Change() override { return change; }
    Data RowData() const override
    {
        std::lock_guard lock(mutex);
        return data;
    }
    bool IsEnabled() const override { return enabled; }
    void Start() override { worker.Start(); }
    void Stop() override { worker.Stop(); }
    void RequestStop() override { worker.RequestStop(); }
    bool IsRunning() const override { return worker.running; }
    SaveResult SaveEnabled(bool on) override
    {
        enabled = on;
        saves.push_back(on);
        return saveResult;
    }
    SaveResult ToggleLogging() override
    {
        std::lock_guard lock(mutex);
        data.logData = !data.logData;
        return saveResult;
    }
    std::string LogFileOfHour(LogKind kind) const override
    {
        return CAppPath::Instance().GetBaseDir() + "log/" + m_logFolder + "/" + stem +
               (kind == LogKind::Data ? ".log" : ".err");
    }

    std::string stem;
    mutable std::mutex mutex;
    Data data;
    bool enabled = false;
    std::vector<bool> saves;
    SaveResult saveResult; // what every save gives
    FakeWorker worker;
    platform::RowChange change;

private:
    std::string m_logFolder;
};

class FakeOutput : public FakeRowObject<IOutputObject, OutputRowData> {
public:
    explicit FakeOutput(std::string stem) : FakeRowObject(std::move(stem), "output")
    {
        data.host = this->stem + ":7000";
    }
    int QueueDelayMs() const override { return RowData().queueDelayMs; }
    int AnswerMs() const override { return RowData().answerMs; }
    void ShowPortLog() override { portLogShown++; }
    std::string FileStem() const override { return stem; }
    void ApplyConfig(const COutputConfig& config) override
    {
        applied.push_back(config);
        std::lock_guard lock(mutex);
        data.label = config.label;
    }
    void ResetCounters() override
    {
        std::lock_guard lock(mutex);
        data.outCount = data.inCount = data.dropCount = data.reconnects = 0;
    }

    int portLogShown = 0;
    std::vector<COutputConfig> applied;
};

class FakeInput : public FakeRowObject<IInputObject, InputRowData> {
public:
    explicit FakeInput(std::string stem) : FakeRowObject(std::move(stem), "input")
    {
        data.port = "TCP " + this->stem;
    }
    bool Highlighted() const override { return highlighted; }
    bool KeepsRunningOnError() const override { return keepsRunning; }
    void ResetCounters() override
    {
        std::lock_guard lock(mutex);
        data.counters = "0/0/0";
    }

    std::atomic<bool> highlighted{false};
    bool keepsRunning = false;
};

class FakeFactory : public IObjectFactory {
public:
    IOutputObject* CreateOutput(const std::string& stem, int index) override
    {
        const std::string first = FirstLine("config/out/" + stem + ".txt");
        calls.push_back("out:" + stem + ":" + std::to_string(index));
        if (first == "bad" || first.empty())
            return nullptr;
        auto output = std::make_unique<FakeOutput>(stem);
        output->enabled = first == "enabled";
        output->worker.stopDelayMs = outputStopDelayMs;
        outputs.push_back(std::move(output));
        return outputs.back().get();
    }
    IInputObject* CreateInput(const std::string& stem, int index) override
    {
        const std::string first = FirstLine("config/in/" + stem + ".txt");
        calls.push_back("in:" + stem + ":" + std::to_string(index));
        auto input = std::make_unique<FakeInput>(stem);
        input->enabled = first == "enabled";
        input->worker.stopDelayMs = inputStopDelayMs;
        inputs.push_back(std::move(input));
        return inputs.back().get();
    }
    void StartRecord() override { calls.push_back("start"); }
    void StopRecord() override { calls.push_back("stop"); }

    static std::string FirstLine(const std::string& relative)
    {
        std::ifstream in(CAppPath::Instance().GetBaseDir() + relative);
        std::string line;
        std::getline(in, line);
        return line;
    }

    int outputStopDelayMs = 0;
    int inputStopDelayMs = 0;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<FakeOutput>> outputs;
    std::vector<std::unique_ptr<FakeInput>> inputs;
};

// Records the warnings and desktop opens instead of showing them. A desktop
// without a program for log files fails every open.
class RecordingPrompt : public IUiPrompt {
public:
    void Warning(QWidget*, const std::string& text) override { warnings.push_back(text); }
    void WarningFirst(QWidget*, const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(QWidget*, const std::string&) override { return false; }
    std::string SaveFileName(QWidget*, const std::string&, const std::string&) override { return {}; }
    bool OpenWithDesktop(const std::string& path) override
    {
        opened.push_back(path);
        return desktopOpens;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> opened;
    bool desktopOpens = true;
};
