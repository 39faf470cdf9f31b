/*
 * Builds a throwaway PostgreSQL cluster and drives it through the server's own command-line
 * programs, which Impl::run starts as child processes and waits for. The constructor sets the
 * order: password and certificate files, change of owner, initdb, configuration, start, database,
 * cloud schema; each step needs the ones before it. Administration then takes two paths: SQL text
 * goes through psql over the socket in the cluster's folder, while the schema and accounts are
 * handed to PostgresCloudSchema with a TCP address and the password. The running flag, shared by
 * start, stop, restart and the destructor, records which state pg_ctl last confirmed.
 */
#include "tests/support/PostgresTestServer.h"

#include "platform/cloud/PostgresCloudSchema.h"
#include "tests/support/HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <stdexcept>
#include <unistd.h>

namespace pellora::test {

namespace {

constexpr auto adminRole = "pellora_admin";
constexpr auto databaseName = "pellora";
// PostgreSQL refuses to run as root; tests run as root use this system user (the server package
// makes it).
constexpr auto serviceUser = "postgres";

bool isRoot()
{
    return ::geteuid() == 0;
}

// Being noreturn, it lets binDirectory() end without a return value when no version fits.
[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(("PostgreSQL test server: " + what).toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile file(path);
    // A short write counts as a failure too, so a truncated file cannot pass for a complete one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write " + path);
    file.close();
    file.setPermissions(permissions);
}

int freePort()
{
    // Port 0 lets the system choose. The probe closes on return, which leaves the number free for
    // the server to bind.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        fail(QStringLiteral("no free port on 127.0.0.1"));
    return probe.serverPort();
}

}  // namespace

struct PostgresTestServer::Impl {
    // The X's are replaced to make a unique name, and the folder is deleted together with Impl, so
    // the server has to be down before impl_ goes.
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/pellora-pg-XXXXXX")};
    QByteArray password;
    bool running = false;

    QString data() const { return folder.path() + QStringLiteral("/data"); }

    // Runs a PostgreSQL program (as the service user when root) and gives its output.
    QString run(const QString& program, const QStringList& arguments, bool check = true) const
    {
        QProcess process;
        QStringList command = arguments;
        QString executable = binDirectory() + QLatin1Char('/') + program;
        // Prepending builds the command backwards; as root, initdb becomes "runuser -u postgres --
        // <bin>/initdb <arguments>". The "--" stops runuser from taking the program's own options
        // as its own.
        if (isRoot()) {
            command.prepend(executable);
            command.prepend(QStringLiteral("--"));
            command.prepend(QString::fromLatin1(serviceUser));
            command.prepend(QStringLiteral("-u"));
            executable = QStringLiteral("runuser");
        }
        // Error text lands in the same output, so the exception can quote it. It also means that
        // warnings printed by a successful program are part of the returned text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The service user may not be able to enter the directory the tests were started from, but
        // it owns this one.
        process.setWorkingDirectory(folder.path());
        process.start(executable, command);
        if (!process.waitForStarted(10000))
            fail("cannot start " + program);
        process.waitForFinished(120000);
        const QString output = QString::fromUtf8(process.readAll());
        if (check && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0))
            fail(program + " failed: " + output);
        return output;
    }
};

QString PostgresTestServer::binDirectory()
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares versions as numbers, newest first: "9", "16", "15" become 16, 15, 9, where a text
    // sort would put 9 on top. A name that is not a whole number, such as "9.6", counts as 0 and
    // goes last.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : found) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        // A version directory may hold only client programs, so both server tools must be there
        // before it is chosen.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    fail(QStringLiteral("initdb and pg_ctl not found below /usr/lib/postgresql (install the postgresql package; "
                        "scripts/setup does)"));
}

PostgresTestServer::PostgresTestServer() : impl_(std::make_unique<Impl>())
{
    // Called only for its exception, so that missing binaries are reported before any setup work.
    binDirectory();
    if (!impl_->folder.isValid())
        fail(QStringLiteral("cannot make a temporary folder"));
    // Process id and object address make the password differ between servers that exist at the
    // same time.
    impl_->password = QByteArray("admin-") + QByteArray::number(quint64(::getpid())) + "-"
        + QByteArray::number(quint64(reinterpret_cast<quintptr>(this)), 36);
    const QString dir = impl_->folder.path();
    writeFile(dir + QStringLiteral("/pwfile"), impl_->password + "\n", QFile::ReadOwner | QFile::WriteOwner);
    QFile::copy(QStringLiteral(PELLORA_TEST_CERTIFICATE_DIR "/server.pem"), dir + QStringLiteral("/server.pem"));
    QFile::copy(QStringLiteral(PELLORA_TEST_CERTIFICATE_DIR "/server.key"), dir + QStringLiteral("/server.key"));
    // PostgreSQL refuses to start with a private key that group or others can access, and the copy
    // takes over the permissions of its source.
    QFile::setPermissions(dir + QStringLiteral("/server.key"), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Must come after the files are written and before initdb, which runs as the service user and
    // has to read pwfile and create the data directory here.
    if (isRoot()) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), dir});
        if (!chown.waitForFinished(30000) || chown.exitCode() != 0)
            fail(QStringLiteral("cannot give the folder to the postgres user"));
    }
    impl_->run(QStringLiteral("initdb"),
               {QStringLiteral("-D"), impl_->data(), QStringLiteral("-U"), QString::fromLatin1(adminRole),
                QStringLiteral("--pwfile=") + dir + QStringLiteral("/pwfile"),
                QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--auth-local=trust"), QStringLiteral("-E"),
                QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    port_ = freePort();
    // %1 is the port; the single arg(dir) fills all three places of %2. Durability is switched off
    // for speed, as the data need not outlive the test.
    const QByteArray settings = QStringLiteral("listen_addresses = '127.0.0.1'\n"
                                               "port = %1\n"
                                               "unix_socket_directories = '%2'\n"
                                               "ssl = on\n"
                                               "ssl_cert_file = '%2/server.pem'\n"
                                               "ssl_key_file = '%2/server.key'\n"
                                               "max_connections = 300\n"
                                               "fsync = off\n"
                                               "synchronous_commit = off\n"
                                               "full_page_writes = off\n"
                                               "lc_messages = 'C'\n")
                                    .arg(port_)
                                    .arg(dir)
                                    .toUtf8();
    // Appended rather than rewritten: when a setting occurs twice in postgresql.conf the last one
    // wins, so these override what initdb wrote.
    QFile conf(impl_->data() + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append))
        fail(QStringLiteral("cannot extend postgresql.conf"));
    conf.write(settings);
    conf.close();
    // Local (socket, inside the owner-only folder) for the administrator's psql; TCP with SCRAM,
    // TLS or plain, for everyone else.
    const QByteArray hba = "local all all trust\n"
                           "hostssl all all 127.0.0.1/32 scram-sha-256\n"
                           "hostnossl all all 127.0.0.1/32 scram-sha-256\n";
    // Replaced as a whole, unlike postgresql.conf, because the first matching line decides here
    // and initdb's own lines would come before appended ones.
    QFile hbaFile(impl_->data() + QStringLiteral("/pg_hba.conf"));
    if (!hbaFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write pg_hba.conf"));
    hbaFile.write(hba);
    hbaFile.close();
    start();
    // The schema is installed into this database, so it has to exist first.
    adminSql(QStringLiteral("CREATE DATABASE %1").arg(QString::fromLatin1(databaseName)));
    PostgresCloudSchema::install(adminAddress(), impl_->password);
}

PostgresTestServer::~PostgresTestServer()
{
    // The body runs before impl_ is destroyed, so the server stops before its folder is removed.
    // Immediate mode skips the final checkpoint, needless for data about to be deleted. The false
    // keeps a failing pg_ctl from throwing out of a destructor.
    if (impl_->running)
        impl_->run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), impl_->data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                    QStringLiteral("-w"), QStringLiteral("stop")},
                   false);
}

void PostgresTestServer::start()
{
    // With -w pg_ctl returns once the server accepts connections, so callers can connect straight
    // away. The log file given by -l keeps the server from holding on to the output pipe that
    // run() reads.
    impl_->run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), impl_->data(), QStringLiteral("-l"), directory() + QStringLiteral("/server.log"),
                QStringLiteral("-w"), QStringLiteral("start")});
    // Reached only when pg_ctl succeeded; after an exception the flag keeps its earlier value.
    impl_->running = true;
}

void PostgresTestServer::stop()
{
    impl_->run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), impl_->data(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                QStringLiteral("stop")});
    impl_->running = false;
}

void PostgresTestServer::restart()
{
    // pg_ctl restart also starts a server that is not running, so this works after stop() as well.
    impl_->run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), impl_->data(), QStringLiteral("-l"), directory() + QStringLiteral("/server.log"),
                QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("restart")});
    impl_->running = true;
}

bool PostgresTestServer::isRunning() const
{
    // The outcome of the last successful command, not a probe: a server that died by itself still
    // counts as running.
    return impl_->running;
}

QString PostgresTestServer::caFile() const
{
    return testCaBundlePath();
}

CloudServerAddress PostgresTestServer::adminAddress() const
{
    return accountAddress(QString::fromLatin1(adminRole));
}

QByteArray PostgresTestServer::adminPassword() const
{
    return impl_->password;
}

QString PostgresTestServer::adminUri() const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QString::fromLatin1(adminRole))
        .arg(port_)
        .arg(QString::fromLatin1(databaseName));
}

CloudServerAddress PostgresTestServer::addAccount(const QString& name, const QByteArray& password)
{
    // Goes over TCP as the administrator, so the server must be running.
    PostgresCloudSchema::addAccount(adminAddress(), impl_->password, name, password);
    return accountAddress(name);
}

// Only fills in the address; whether a role of that name exists is not checked.
CloudServerAddress PostgresTestServer::accountAddress(const QString& name) const
{
    CloudServerAddress address;
    address.host = QStringLiteral("127.0.0.1");
    address.port = port_;
    address.database = QString::fromLatin1(databaseName);
    address.user = name;
    address.caFile = caFile();
    return address;
}

QString PostgresTestServer::adminSql(const QString& sql) const
{
    // A host that starts with a slash is a socket directory to psql, which selects the trusted
    // "local" line of pg_hba.conf. CREATE DATABASE connects to "postgres" because the target does
    // not exist yet; the match is case-sensitive, so a lower-case statement would go to the cloud
    // database. -X ignores any personal psqlrc, and ON_ERROR_STOP turns an SQL error into a
    // failing exit code.
    return impl_
        ->run(QStringLiteral("psql"),
              {QStringLiteral("-h"), directory(), QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"),
               QString::fromLatin1(adminRole), QStringLiteral("-d"),
               sql.startsWith(QLatin1String("CREATE DATABASE")) ? QStringLiteral("postgres")
                                                                : QString::fromLatin1(databaseName),
               QStringLiteral("-AtqX"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
               sql})
        .trimmed();
}

QString PostgresTestServer::directory() const
{
    return impl_->folder.path();
}

}  // namespace pellora::test
