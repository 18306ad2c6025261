// The program as a process: the Crash command leaves a dump and dies by
// SIGSEGV; SIGTERM closes the window through its close path; without any
// display it picks the offscreen platform itself.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mdump.h"
#include "engine/util/app_path.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "ui/main_frame.h"

extern char** environ;

namespace {

constexpr const char* kCrashChild = "ZELK_UI_CRASH_CHILD";

// The child: the main window with the crash dumper, then the Debug menu's Crash.
int RunCrashChild(int argc, char** argv)
{
    static CMiniDumper dumper("ZELK_IP");
    QApplication app(argc, argv);
    FakeFactory factory;
    CMainFrame frame(factory);
    frame.InitialUpdate();
    frame.show();
    frame.findChild<QAction*>(QStringLiteral("actionCrash"))->trigger();
    return 99;
}

// Starts program in folder with extra environment, without the variables
// named in unset; stderr to errFile.
pid_t Spawn(const std::string& program, const std::string& folder, const std::vector<std::string>& env,
            const std::string& errFile, const std::vector<std::string>& unset = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all(env);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end())
            all.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : all)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* args[] = {prog.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitWithin(pid_t pid, int seconds)
{
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        QTest::qWait(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace

class ProcessTest : public QObject {
    Q_OBJECT
private slots:
    void crashCommandLeavesDump()
    {
        TempDir dir;
        const pid_t pid = Spawn("/proc/self/exe", dir.path().string(),
                                {std::string(kCrashChild) + "=1", "QT_QPA_PLATFORM=offscreen"}, dir / "stderr.txt");
        QVERIFY(pid > 0);
        const int status = WaitWithin(pid, 60);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const std::string dump = dir.Read(CMiniDumper::kDumpFile);
        QVERIFY(!dump.empty());
        QVERIFY(dump.find("signal 11 (SIGSEGV)") != std::string::npos);
        QVERIFY(dump.find("address 0x0\n") != std::string::npos);
        QVERIFY(dump.find("backtrace:\n") != std::string::npos);
        QVERIFY(dump.find("OnDebugCrash") != std::string::npos);
    }

    void sigtermClosesThroughClosePath()
    {
        TempDir dir;
        dir.Write("config/gui.txt", "1\n");
        // A layout saved by a windowed run: 1600 x 1000 at the top left.
        std::string saved;
        for (int i = 0; i < 5; ++i)
            saved += std::to_string(i) + "\n90\n";
        for (int i = 0; i < 8; ++i)
            saved += std::to_string(i) + "\n80\n";
        const std::string placement = "0\n1\n-1\n-1\n-1\n-1\n0\n0\n1000\n1600\n";
        dir.Write("config/list_cfg.txt", saved + placement);
        const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {"QT_QPA_PLATFORM=offscreen"},
                                dir / "stderr.txt");
        QVERIFY(pid > 0);
        // The window is up once it says which platform it runs on.
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
        QVERIFY(std::filesystem::is_directory(dir.path() / "log/event"));
        QVERIFY(std::filesystem::is_directory(dir.path() / "xml_in/sent"));
        ::kill(pid, SIGTERM);
        const int status = WaitWithin(pid, 60);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The close path saved the list layout, and the placement of the
        // windowed run, not the offscreen window's.
        const std::string layout = dir.Read("config/list_cfg.txt");
        QCOMPARE(std::count(layout.begin(), layout.end(), '\n'), 36L);
        QVERIFY2(layout.ends_with(placement), layout.c_str());
    }

    // Started from a shell without any display: offscreen, said in one line,
    // and SIGTERM still ends it cleanly (no dump).
    void noDisplayRunsOffscreen()
    {
        TempDir dir;
        const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {}, dir / "stderr.txt",
                                {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
        ::kill(pid, SIGTERM);
        const int status = WaitWithin(pid, 60);
        const std::string err = dir.Read("stderr.txt");
        QVERIFY2(WIFEXITED(status), err.c_str());
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(!std::filesystem::exists(dir.path() / CMiniDumper::kDumpFile));
        std::vector<std::string> offscreenLines;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("offscreen") != std::string::npos)
                offscreenLines.push_back(line);
        QCOMPARE(offscreenLines.size(), std::size_t(1));
        QVERIFY2(offscreenLines[0].find("no display") != std::string::npos, offscreenLines[0].c_str());
        // No placement was saved and the offscreen window's is none: the
        // columns alone, so the next windowed start takes its own size.
        const std::string layout = dir.Read("config/list_cfg.txt");
        QCOMPARE(std::count(layout.begin(), layout.end(), '\n'), 26L);
    }
};

int main(int argc, char** argv)
{
    if (std::getenv(kCrashChild))
        return RunCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    ProcessTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process.moc"
