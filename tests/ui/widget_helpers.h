#pragma once
// Helpers the operator interface tests share: controls found by object name,
// file texts joined and read back by line, and a free loopback port.
#include <QAbstractButton>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

// The child called name; the test ends when there is none.
template <class T>
T* Child(QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

inline QString Text(QObject& d, const char* name)
{
    return Child<QLineEdit>(d, name)->text();
}

inline void SetText(QObject& d, const char* name, const QString& text)
{
    Child<QLineEdit>(d, name)->setText(text);
}

inline void Click(QObject& d, const char* name)
{
    Child<QAbstractButton>(d, name)->click();
}

// The text a tooltip shows, without its markup and break marks.
inline std::string PlainToolTip(const QString& tip)
{
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().remove(QChar(0x200B)).toStdString();
}

inline bool Enabled(QObject& d, const char* name)
{
    return Child<QWidget>(d, name)->isEnabled();
}

// The lines as a file's text, each ended by a newline.
inline std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

inline std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The 35 lines of a UECP TCP input; changes by line number (1-based).
inline std::string InputText(const std::map<int, std::string>& changes)
{
    std::vector<std::string> lines = {"in", "", "UECP", "8000", "", "0", "0.0.0.0", "0", "", "0", "49154", "49153",
                                      "0.0.0.0", "0", "0", "0", "", "0", "0", "1", "COM1", "9600", "0.0.0.0",
                                      "0.0.0.0", "6668", "6669", "0", "0", "", "0", "0", "0", "0", "0", "0"};
    for (const auto& [line, text] : changes)
        lines.at(static_cast<std::size_t>(line - 1)) = text;
    return Join(lines);
}

// The 43 lines of an output to a TCP encoder on 127.0.0.1.
inline std::string OutputText(int port, bool enabled, const std::string& label, const std::string& address = "0001")
{
    return Join({"127.0.0.1", std::to_string(port), label, "DEMO", address, enabled ? "1" : "0", "0", "127.0.0.1",
                 "TA-Notify", "0", "127.0.0.1", "49154", "127.0.0.1", "49154", "0", "0", "127.0.0.1", "49154",
                 "127.0.0.1", "49154", "0", "1", "0", "0", "0", "0", "", "1", "COM1", "9600", "0", "0", "", "1", "0",
                 "0", "0", "0", "0", "0", "0", "0", ""});
}

// A TCP port on 127.0.0.1 that was free a moment ago (for a file or a child
// process that must name its port).
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}
