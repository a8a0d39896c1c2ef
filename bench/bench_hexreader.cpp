// Throughput of the HEX reader, in process, on a 130 KB application file and
// on a 10 MB file whose records cover the application area many times. Where
// objcopy and srec_cat are installed, their whole-process times on the same
// files are printed beside ours.
#include "hexreader.h"
#include "hexrecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {


// Sorts its own copy and takes the middle element: index 4 of 9 samples, index 100 of 200 (the
// upper middle one). The list must not be empty, so callers need at least one run.
double medianSeconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median in-process time of one read.
double readTime(const QByteArray &text, int runs)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const hexfile::Images images = hexfile::read(text);
        samples.push_back(double(t.nsecsElapsed()) / 1e9);
        if (!images.ok)
            std::fprintf(stderr, "read failed\n");
    }
    return medianSeconds(samples);
}

// Median time of a program's whole run, from start to exit, so process creation and file access
// count too, unlike in readTime(). Its output goes to the null device and the wait has no time
// limit.
double processTime(const QString &program, const QStringList &args, int runs)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, args);
        process.waitForFinished(-1);
        samples.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    return medianSeconds(samples);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray image = testing::randomBytes(int(hexfile::kApplicationSize), 7);
    const QByteArray small = testing::hexFile(hexfile::kApplicationStart, image, 16);
    QByteArray big;
    // Each pass covers the same addresses with bytes from a different seed. Only whole passes are
    // added, so the text ends at or somewhat over 10,000,000 characters.
    for (int pass = 0; big.size() < 10 * 1000 * 1000; ++pass) {
        const QByteArray file = testing::hexFile(hexfile::kApplicationStart, testing::randomBytes(int(hexfile::kApplicationSize), quint32(pass)), 32);
        // The record :00000001FF is 11 characters plus a newline, hence 12. Left in, it would mark
        // the end of the file after the first pass; a single one is added after the loop.
        big += file.left(file.size() - 12);   // drop the end-of-file record of each pass
    }
    big += testing::endOfFile() + "\n";

    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    const QString srec = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    std::printf("%-10s %10s %12s %12s %14s %14s\n", "file", "bytes", "ours s", "ours MB/s", "objcopy/ours", "srec_cat/ours");
    for (const auto &[name, text, runs] : {std::tuple<const char *, QByteArray, int>{"130KB", small, 200},
                                          std::tuple<const char *, QByteArray, int>{"10MB", big, 9}}) {
        const double ours = readTime(text, runs);
        const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".hex"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        QString ratioObj = QStringLiteral("-"), ratioSrec = QStringLiteral("-");
        // Above 1 the tool took longer: 0.020 s against our 0.004 s prints 5.0. Where the tool is
        // not installed the dash stays.
        if (!objcopy.isEmpty())
            ratioObj = QString::number(processTime(objcopy, {"-I", "ihex", "-O", "binary", path, path + ".o.bin"}, 3) / ours, 'f', 1);
        // -multiple lets srec_cat accept the big file's repeated addresses. The negative offset
        // moves the data down to address 0, where its binary output begins; otherwise about 134 MB
        // of fill would come first.
        if (!srec.isEmpty())
            ratioSrec = QString::number(processTime(srec, {"-multiple", path, "-intel", "-offset", "-0x08004000", "-o", path + ".s.bin", "-binary"}, 3) / ours, 'f', 1);
        std::printf("%-10s %10d %12.6f %12.1f %14s %14s\n", name, text.size(), ours, text.size() / ours / 1e6,
                    qPrintable(ratioObj), qPrintable(ratioSrec));
    }
    std::printf("(objcopy and srec_cat: whole-process time, median of 3, over our in-process median)\n");
    return 0;
}
