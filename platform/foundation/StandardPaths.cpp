/*
 * Derives the product's directories from environment values, falling back to defaults under the
 * home directory. Most accessors only join strings and create nothing; the temporary ones touch
 * the disk and check ownership and mode. makeTemporaryDirectory builds on temporaryDirectory,
 * which prefers the runtime directory and otherwise remembers one random directory per temporary
 * base in a process-wide map.
 */
#include "platform/foundation/StandardPaths.h"

#include "BuildInfo.h"
#include "platform/foundation/FileSystemError.h"

#include <QFile>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellora {

namespace {

const QString productDirectory = QStringLiteral("pellora");

QString homeDirectory(const QProcessEnvironment& environment)
{
    const QString home = environment.value(QStringLiteral("HOME"));
    if (home.startsWith(QLatin1Char('/')))
        return home;
    // The entry's strings live in this buffer, so the home path is decoded into a QString before
    // returning. A lookup can return 0 with a null result when the user has no entry, hence both
    // checks.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return QFile::decodeName(result->pw_dir);
    return QStringLiteral("/");
}

QString absoluteOr(const QProcessEnvironment& environment, const char* name, const QString& fallback)
{
    // An unset variable reads as empty and takes the fallback too. XDG_CACHE_HOME set to "cache"
    // is relative, so the result is the home directory's "/.cache".
    const QString value = environment.value(QString::fromLatin1(name));
    return value.startsWith(QLatin1Char('/')) ? value : fallback;
}

// A directory that is ours alone: a real directory (not a link), owned by us, no group or other bits.
bool isPrivateDirectory(const QString& path)
{
    struct stat status {};
    // lstat examines a link itself, not its target. Mode 0750 masked with 077 leaves 050 and is
    // refused; 0700 leaves 0 and passes.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

QString makeRandomDirectory(const QString& base, const QString& prefix)
{
    // mkdtemp overwrites the six X characters in place, so the array must be writable and
    // afterwards holds the real name.
    QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw FileSystemError::fromErrno(QStringLiteral("mkdtemp"), base + QLatin1Char('/') + prefix);
    return QFile::decodeName(pattern);
}

}  // namespace

StandardPaths StandardPaths::fromEnvironment(const QProcessEnvironment& environment)
{
    const QString home = homeDirectory(environment);
    Bases bases;
    bases.dataHome = absoluteOr(environment, "XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    bases.configHome = absoluteOr(environment, "XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    bases.cacheHome = absoluteOr(environment, "XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    bases.stateHome = absoluteOr(environment, "XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    // There is no default here: an empty value makes temporaryDirectory() skip straight to the
    // temporary base.
    bases.runtimeDirectory = absoluteOr(environment, "XDG_RUNTIME_DIR", QString());
    bases.temporaryDirectory = absoluteOr(environment, "TMPDIR", QStringLiteral("/tmp"));
    return StandardPaths(std::move(bases));
}

QString StandardPaths::applicationSupport() const
{
    return bases_.dataHome + QLatin1Char('/') + productDirectory;
}
QString StandardPaths::configuration() const
{
    return bases_.configHome + QLatin1Char('/') + productDirectory;
}
QString StandardPaths::caches() const
{
    return bases_.cacheHome + QLatin1Char('/') + productDirectory;
}
QString StandardPaths::state() const
{
    return bases_.stateHome + QLatin1Char('/') + productDirectory;
}

QString StandardPaths::appGroupContainer() const
{
    return bases_.dataHome + QLatin1Char('/') + QString::fromUtf8(BuildInfo::appGroupIdentifier);
}

QString StandardPaths::temporaryDirectory() const
{
    if (!bases_.runtimeDirectory.isEmpty() && isPrivateDirectory(bases_.runtimeDirectory)) {
        const QString directory = bases_.runtimeDirectory + QLatin1Char('/') + productDirectory;
        // An existing entry is expected on later calls, but it could be a link or have open
        // permissions, so it is checked below before use. If that check fails, control falls
        // through to the temporary base.
        if (::mkdir(QFile::encodeName(directory).constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemError::fromErrno(QStringLiteral("mkdir"), directory);
        if (isPrivateDirectory(directory))
            return directory;
    }
    // The shared temporary base: never a fixed name there, so one random directory per process.
    static std::mutex mutex;
    static std::map<QString, QString> made;
    // Held through creation as well as lookup, so two threads asking at once get the same
    // directory.
    const std::lock_guard guard(mutex);
    auto found = made.find(bases_.temporaryDirectory);
    // A remembered directory that has been deleted or is no longer private is replaced by a new
    // one under the same key.
    if (found != made.end() && isPrivateDirectory(found->second))
        return found->second;
    const QString directory = makeRandomDirectory(bases_.temporaryDirectory, productDirectory + QLatin1Char('-'));
    made[bases_.temporaryDirectory] = directory;
    return directory;
}

QString StandardPaths::makeTemporaryDirectory(const QString& prefix) const
{
    // Checked before anything is created. A slash would change the parent directory, and a NUL
    // would cut the C string before the X characters mkdtemp needs. An empty prefix is accepted.
    if (prefix.contains(QLatin1Char('/')) || prefix.contains(QChar(0)) || prefix.startsWith(QLatin1Char('.')))
        throw FileSystemError(QStringLiteral("mkdtemp"), prefix, EINVAL);
    return makeRandomDirectory(temporaryDirectory(), prefix);
}

}  // namespace pellora
