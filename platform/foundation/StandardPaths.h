#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace pellora {

// Where this product keeps its files, from the XDG base directories. A value: tests build one
// over their own scratch directories; the app uses fromEnvironment().
class StandardPaths {
public:
    struct Bases {
        QString dataHome;            // $XDG_DATA_HOME, else ~/.local/share
        QString configHome;          // $XDG_CONFIG_HOME, else ~/.config
        QString cacheHome;           // $XDG_CACHE_HOME, else ~/.cache
        QString stateHome;           // $XDG_STATE_HOME, else ~/.local/state
        QString runtimeDirectory;    // $XDG_RUNTIME_DIR, or empty
        QString temporaryDirectory;  // $TMPDIR, else /tmp (shared: only random names go there)
    };

    // Relative values are ignored, as the XDG rules ask; without HOME the password database's home
    // directory is used.
    static StandardPaths fromEnvironment(const QProcessEnvironment& environment
                                         = QProcessEnvironment::systemEnvironment());
    explicit StandardPaths(Bases bases) : bases_(std::move(bases)) {}

    const Bases& bases() const { return bases_; }

    // <data>/pellora: the app's own files.
    QString applicationSupport() const;
    // <config>/pellora: settings (the defaults suites).
    QString configuration() const;
    // <cache>/pellora and <state>/pellora.
    QString caches() const;
    QString state() const;
    // <data>/<app group identifier>: shared by every program of the product (the app and the
    // share tool); create it owner-only.
    QString appGroupContainer() const;

    // This user's private directory for temporary files, created 0700 when missing:
    // <runtime>/pellora when the runtime directory is ours and private, else one directory with a
    // random name made by mkdtemp in the temporary base, once per process and base.
    // Throws FileSystemError when it cannot be made.
    QString temporaryDirectory() const;
    // A fresh private directory <temporaryDirectory>/<prefix>XXXXXX (mkdtemp, 0700). A prefix with
    // "/" or a leading "." fails with invalidArgument.
    QString makeTemporaryDirectory(const QString& prefix) const;

private:
    Bases bases_;
};

}  // namespace pellora
