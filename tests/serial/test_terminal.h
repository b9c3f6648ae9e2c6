// A pseudo-terminal of a test's own, standing for a user's terminal: its
// master side shows every byte written to the terminal, and the terminal is
// held open so that its line settings can be read at any time.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class TestTerminal
{
  public:
    TestTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        path_ = QString::fromLatin1(ptsname(master_));
        terminal_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~TestTerminal()
    {
        if (terminal_ >= 0)
            ::close(terminal_);
        if (master_ >= 0)
            ::close(master_);
    }
    TestTerminal(const TestTerminal &) = delete;
    TestTerminal &operator=(const TestTerminal &) = delete;

    // False when the system gave no pseudo-terminal.
    bool IsValid() const { return terminal_ >= 0; }
    // The terminal's path, such as /dev/pts/7.
    QString Path() const { return path_; }
    // The terminal side, open for reading and writing.
    int Fd() const { return terminal_; }
    // Whether anything was written to the terminal (reads it away).
    bool ReceivedAnything() const
    {
        char byte = 0;
        return ::read(master_, &byte, 1) > 0;
    }

    // Everything written to the terminal so far that was not read yet.
    QByteArray ReadAvailable() const
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(master_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, count);
        return bytes;
    }

    // Sends `length` bytes into the terminal, as a device on the line does;
    // returns how many the terminal took (it takes none while its input is
    // full).
    ssize_t Send(const char *bytes, size_t length) const { return ::write(master_, bytes, length); }

  private:
    int master_ = -1;
    int terminal_ = -1;
    QString path_;
};
