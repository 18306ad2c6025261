// The program as a process: the Crash command leaves a dump and dies by
// SIGSEGV; SIGTERM closes the window through its close path; without any
// display it picks the offscreen platform itself; a second server in the
// folder of a running one does not start.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mdump.h"
#include "engine/util/app_path.h"
#include "platform/app_folder_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/widget_helpers.h"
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

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Kills and reaps a child that a failed check left running.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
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

    // A second start in the folder of a running server ends at once with one
    // line naming the folder and the first one's process id; it touches
    // nothing. The lock goes with the process, so a start after a crash works.
    void secondServerInTheFolderDoesNotStart()
    {
        TempDir dir;
        const int port = FreePort();
        QVERIFY(port > 0);
        const std::string input = InputText({{1, "Studio"}, {4, std::to_string(port)}, {10, "1"}});
        dir.Write("config/in/studio.txt", input);
        const std::string zelk = ZELK_BINARY_DIR "/ui/zelk_ip";
        const std::string folder = dir.path().string() + "/";

        const pid_t first = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "first.txt");
        QVERIFY(first > 0);
        ChildGuard firstGuard{first};
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("first.txt").find("offscreen platform") != std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 10000);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(first) + "\n");
        const std::string events = dir.Read("log/event/current_event.log");
        QCOMPARE(Count(events, "ZELK_START"), std::size_t(1));

        const pid_t second = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "second.txt");
        QVERIFY(second > 0);
        ChildGuard secondGuard{second};
        const int status = WaitWithin(second, 30);
        const std::string said = dir.Read("second.txt");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) != 0, said.c_str());
        QVERIFY2(Count(said, "\n") == 1, said.c_str());
        QVERIFY2(said.find("already runs in the folder " + folder + " (process " + std::to_string(first) + ")") !=
                     std::string::npos,
                 said.c_str());
        // The first one's files and its input are as they were.
        QCOMPARE(dir.Read("config/in/studio.txt"), input);
        QCOMPARE(dir.Read("log/event/current_event.log"), events);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(first) + "\n");
        QVERIFY(Accepts(port));

        // A crash: the lock file stays, the lock goes with the process.
        ::kill(first, SIGKILL);
        int firstStatus = 0;
        ::waitpid(first, &firstStatus, 0);
        const pid_t third = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "third.txt");
        QVERIFY(third > 0);
        ChildGuard thirdGuard{third};
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("third.txt").find("offscreen platform") != std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 10000);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(third) + "\n");
        ::kill(third, SIGTERM);
        const int thirdStatus = WaitWithin(third, 60);
        QVERIFY2(WIFEXITED(thirdStatus) && WEXITSTATUS(thirdStatus) == 0, dir.Read("third.txt").c_str());
        QCOMPARE(FileLines(dir / "config/in/studio.txt").at(9), std::string("1"));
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
