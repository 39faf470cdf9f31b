// Times the share core's work on hostile outside input: the head parser over a page of
// unterminated meta openers, and the cover thumbnailer over 10 MiB images (with the peak resident
// memory each adds). Usage: pellora-share-support-benchmark [runs]
#include "PelloraShareCore/ShareSupport/BookmarkImageThumbnailer.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataParser.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>
#include <malloc.h>

namespace {

using namespace pellora;

// The process's peak resident set in KiB since the last reset.
long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random->generate() & 0xffffffu);
    }
    return image;
}

// An image of noise whose encoding is as close below 10 MiB as a few tries get.
QByteArray tenMiB(const char* format, int quality)
{
    constexpr qsizetype target = 10 * 1024 * 1024;
    int side = 1000;
    QByteArray best;
    for (int i = 0; i < 6; ++i) {
        const QByteArray bytes = encode(noise(side, side * 3 / 4), format, quality);
        if (bytes.size() <= target && bytes.size() > best.size())
            best = bytes;
        side = int(side * std::sqrt(double(target) * 0.98 / double(bytes.size())));
    }
    return best;
}

// The peak resident memory one thumbnail adds, measured in a process of its own (this program run
// with "--peak <format>") so that pages this process already holds do not hide it.
double thumbnailPeakMiB(const char* format)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), QString::fromLatin1(format)});
    if (!child.waitForFinished(120'000))
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

void thumbnail(const char* name, const char* format, const QByteArray& bytes, int runs)
{
    const QImage decoded = QImage::fromData(bytes);
    BenchmarkFigures figures;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto made = BookmarkImageThumbnailer::thumbnailData(bytes, 1280);
        figures.add(elapsedMilliseconds(timer));
        if (!made)
            std::printf("%s: no thumbnail\n", name);
    }
    std::printf("%s: %.1f MiB, %d x %d, peak resident +%.1f MiB\n", name, double(bytes.size()) / (1024 * 1024),
                decoded.width(), decoded.height(), thumbnailPeakMiB(format));
    std::fflush(stdout);
    figures.print(name);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--peak") {
        const QByteArray bytes = tenMiB(argv[2], QByteArray(argv[2]) == "jpeg" ? 95 : -1);
        malloc_trim(0);  // the pages of the source image go back, so they cannot hide the decode
        resetPeakResident();
        const long before = peakResidentKiB();
        (void)BookmarkImageThumbnailer::thumbnailData(bytes, 1280);
        std::printf("%.1f\n", double(peakResidentKiB() - before) / 1024);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    QString openers;
    while (openers.size() < SharePageMetadataParser::maximumHTMLCharacters)
        openers += QStringLiteral("<meta ");
    openers.truncate(SharePageMetadataParser::maximumHTMLCharacters);
    for (const auto& [name, html] :
         {std::pair{"parse: 524,288 characters of \"<meta \"", openers},
          std::pair{"parse: \"<title\" openers and one closer",
                    QString(QStringLiteral("<title").repeated(87'000) + QStringLiteral("</title>"))}}) {
        BenchmarkFigures figures;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            (void)SharePageMetadataParser::parse(html, QStringLiteral("https://news.example/"));
            figures.add(elapsedMilliseconds(timer));
        }
        figures.print(name);
    }

    thumbnail("thumbnail: 10 MiB JPEG", "jpeg", tenMiB("jpeg", 95), runs);
    thumbnail("thumbnail: 10 MiB PNG", "png", tenMiB("png", -1), runs);
    return 0;
}
