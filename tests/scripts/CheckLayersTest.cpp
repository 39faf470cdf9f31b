/*
 * Runs the scripts/check-layers script under python3 on small source trees and compares its report
 * word for word. Each test overlays a few files on one clean tree, has the result written to a
 * scratch directory, and gets back the script's exit code and standard error. The clean tree must
 * give no text and exit code 0, while each case of the fault table must give exactly one line and
 * exit code 1. Every run builds its own tree, so no run sees the files of another.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace pellora {
namespace {

using Files = std::map<QString, QString>;

// Two modules, `low` with the folders A below B and `high` beside `side`, a tool and a test: every
// include and link points down.
Files cleanTree()
{
    // Some entries are here because they must be let through: BuildInfo.h names no file of the
    // tree, and the test below tests/low includes high and tools although low itself may not.
    // Links appear both as DEPS of pellora_module and in target_link_libraries, so the script has
    // to read both forms.
    return {
        {"CMakeLists.txt", "set(PELLORA_MODULES\n  low\n  high\n  side\n  tools\n)\n"},
        {"docs/layers.txt",
         "# the order\n[modules]\nlow    the bottom\nhigh   on low\n= side   beside high\n\n"
         "[low]\nA  the bottom folder\nB  on A\n\n[temporary]\n"},
        {"low/CMakeLists.txt", "pellora_module(low_lib DEPS Qt6::Core)\n"},
        {"low/A/a.h", "#pragma once\n#include <QString>\n"},
        {"low/B/b.h", "#pragma once\n#include \"low/A/a.h\"\n"},
        {"high/CMakeLists.txt", "# the high one\npellora_module(high_lib DEPS low_lib Qt6::Core)\n"},
        {"high/x.h", "#pragma once\n#include \"low/B/b.h\"\n#include \"BuildInfo.h\"\n"},
        {"side/CMakeLists.txt", "add_library(side_lib STATIC s.cpp)\ntarget_link_libraries(side_lib PUBLIC low_lib)\n"},
        {"side/s.cpp", "#include \"low/A/a.h\"\n"},
        {"tools/CMakeLists.txt",
         "add_library(tool_lib STATIC t.cpp)\ntarget_link_libraries(tool_lib PUBLIC high_lib)\n"},
        {"tools/t.h", "#pragma once\n#include \"high/x.h\"\n"},
        {"tests/CMakeLists.txt", "pellora_test(test_low DIR low DEPS low_lib)\n"},
        {"tests/low/A/aTest.cpp", "#include \"high/x.h\"\n#include \"tools/t.h\"\n"},
    };
}

// The faults are the whole standard error, so wording, order and the final newline all count in a
// comparison.
struct CheckRun {
    int exitCode = -1;
    QString faults;
};

// Changes are laid over the clean tree by path: a known path gets new text, a new path adds a
// file. No file can be taken away, which is why the case of a vanished folder lists an extra
// folder instead of deleting one.
CheckRun check(const Files& changes)
{
    test::ScratchDirectory tree;
    Files files = cleanTree();
    for (const auto& [path, text] : changes)
        files[path] = text;
    for (const auto& [path, text] : files) {
        const QString name = tree.file(path);
        // QFile does not create missing folders, so the parent path has to exist before the file
        // is opened.
        QDir().mkpath(QFileInfo(name).path());
        // The file is flushed and closed when it goes out of scope at the end of each pass, so the
        // script later reads complete files.
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(PELLORA_TEST_SOURCE_DIR "/scripts/check-layers"), tree.path()});
    // This is false after 30 seconds and also when python3 could not be started.
    EXPECT_TRUE(process.waitForFinished(30000));
    // Standard output is not looked at; only standard error and the exit code decide.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST(CheckLayers, PassesATreeWhoseIncludesAndLinksPointDown)
{
    const CheckRun run = check({});
    EXPECT_EQ(run.faults, QString());
    EXPECT_EQ(run.exitCode, 0);
}

TEST(CheckLayers, NamesEveryIncludeOrLinkAgainstTheOrder)
{
    struct Case {
        const char* name;
        Files changes;
        QString fault;
    };
    const std::vector<Case> cases = {
        {"a lower folder includes a higher one",
         {{"low/A/a.h", "#pragma once\n#include \"low/B/b.h\"\n"}},
         "low/A/a.h:2: include \"low/B/b.h\" reaches up from low/A to low/B\n"},
        {"a relative include is resolved beside the file first",
         {{"low/A/a.h", "#pragma once\n#include \"../B/b.h\"\n"}},
         "low/A/a.h:2: include \"../B/b.h\" reaches up from low/A to low/B\n"},
        {"a lower module includes a higher one",
         {{"low/B/b.h", "#pragma once\n#include \"high/x.h\"\n"}},
         "low/B/b.h:2: include \"high/x.h\" reaches up from low to high\n"},
        {"a module includes the one beside it",
         {{"side/s.cpp", "#include \"high/x.h\"\n"}},
         "side/s.cpp:1: include \"high/x.h\" reaches across from side to high\n"},
        {"product code includes a tool",
         {{"high/y.cpp", "#include <tools/t.h>\n"}},
         "high/y.cpp:1: include \"tools/t.h\" reaches into tools/ from product code\n"},
        {"a folder is not listed",
         {{"low/C/c.h", "#pragma once\n"}},
         "low/C: folder C not listed under [low] in docs/layers.txt\n"},
        {"files at the top of a module with folders are not listed",
         {{"low/top.h", "#pragma once\n"}},
         "low: folder (root) not listed under [low] in docs/layers.txt\n"},
        {"a module without a section grows a folder",
         {{"high/Inner/i.h", "#pragma once\n"}},
         "high/Inner: folder not listed: high has no [high] section in docs/layers.txt\n"},
        {"a listed folder is gone",
         {{"docs/layers.txt", "[modules]\nlow  a\nhigh  b\n= side  c\n[low]\nA  a\nB  b\nGone  c\n"}},
         "docs/layers.txt:8: low has no folder Gone\n"},
        {"a module of the build is not listed",
         {{"CMakeLists.txt", "set(PELLORA_MODULES\n  low\n  high\n  side\n  extra\n  tools\n)\n"},
          {"extra/e.h", "#pragma once\n"}},
         "extra: module not listed in [modules] of docs/layers.txt\n"},
        {"a lower module links a higher one",
         {{"low/CMakeLists.txt", "pellora_module(low_lib DEPS\n  Qt6::Core high_lib)\n"}},
         "low/CMakeLists.txt:1: target low_lib links high_lib: reaches up from low to high\n"},
        {"a module links a tool",
         {{"high/CMakeLists.txt",
           "pellora_module(high_lib DEPS low_lib)\ntarget_link_libraries(high_lib PRIVATE "
           "tool_lib)\n"}},
         "high/CMakeLists.txt:2: target high_lib of high links tool_lib of tests/ or tools/\n"},
        {"a module builds sources of the tests",
         {{"high/CMakeLists.txt",
           "pellora_module(high_lib DEPS low_lib\n  SOURCES "
           "\"${PROJECT_SOURCE_DIR}/tests/low/A/aTest.cpp\")\n"}},
         "high/CMakeLists.txt:2: high builds tests/low/A/aTest.cpp of tests/ into product code\n"},
        {"a temporary entry outlives its include",
         {{"docs/layers.txt",
           "[modules]\nlow  a\nhigh  b\n= side  c\n[low]\nA  a\nB  b\n[temporary]\nlow/A/a.h -> low/B/b.h\n"}},
         "docs/layers.txt:9: temporary entry low/A/a.h -> low/B/b.h matches no include any more: delete it\n"},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps the files of one case from causing faults in the next.
        const CheckRun run = check(c.changes);
        EXPECT_EQ(run.faults, c.fault) << c.name;
        EXPECT_EQ(run.exitCode, 1) << c.name;
    }
}

TEST(CheckLayers, LetsATemporaryEntryAllowExactlyItsInclude)
{
    const QString order
        = "[modules]\nlow  a\nhigh  b\n= side  c\n[low]\nA  a\nB  b\n[temporary]\nlow/A/a.h -> low/B/b.h\n";
    const CheckRun allowed
        = check({{"docs/layers.txt", order}, {"low/A/a.h", "#pragma once\n#include \"low/B/b.h\"\n"}});
    EXPECT_EQ(allowed.faults, QString());
    EXPECT_EQ(allowed.exitCode, 0);

    // The second file has the same include from the same folder but no entry. Only a2.h may be
    // reported, which shows that an entry is matched by file, not by folder, and that it still
    // covers a.h.
    const CheckRun other = check({{"docs/layers.txt", order},
                                  {"low/A/a.h", "#pragma once\n#include \"low/B/b.h\"\n"},
                                  {"low/A/a2.h", "#pragma once\n#include \"low/B/b.h\"\n"}});
    EXPECT_EQ(other.faults, QString("low/A/a2.h:2: include \"low/B/b.h\" reaches up from low/A to low/B\n"));
}

}  // namespace
}  // namespace pellora
