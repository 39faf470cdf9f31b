/*
 * Runs a separate dbus-daemon for as long as the object lives, configured by a file it writes into
 * the given directory. The constructor blocks until the daemon has printed its address, so clients
 * can connect as soon as it returns.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

namespace pellora::test {

// A bus of our own: a dbus-daemon on a socket in `directory`, stopped with the object. The address
// is empty when the daemon could not start.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& directory)
    {
        // For the directory /tmp/x the configuration is /tmp/x/bus.conf and the socket /tmp/x/bus,
        // so two buses need two directories.
        const QString config = directory + QStringLiteral("/bus.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(directory)
                       .toUtf8());
        file.close();
        daemon_.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
        // Waits at most ten seconds for the address line.
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        daemon_.kill();
        // Reaps the killed daemon before daemon_ is destroyed.
        daemon_.waitForFinished();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace pellora::test
