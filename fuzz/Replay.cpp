// Replays files through a fuzz target's entry: "fuzz_replay TARGET FILE_OR_DIR...". Runs in
// every test run on the seed corpora, and on whatever corpus or crash input it is given, with
// no fuzzer needed. Prints how many inputs ran and the slowest.

#include "FuzzEntries.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

struct Target {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

constexpr Target kTargets[] = {
    {"datapacket", fuzz::dataPacket}, {"httpreply", fuzz::httpReply}, {"ini", fuzz::ini},
    {"draft", fuzz::draft},           {"insertsql", fuzz::insertSql}, {"cp950", fuzz::cp950},
    {"storerow", fuzz::storeRow},
};

QStringList inputsOf(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return {path};
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    const Target* target = nullptr;
    for (const Target& t : kTargets)
        if (argc > 1 && std::strcmp(argv[1], t.name) == 0)
            target = &t;
    if (!target || argc < 3) {
        std::fprintf(stderr,
                     "usage: fuzz_replay datapacket|httpreply|ini|draft|insertsql|cp950|storerow FILE_OR_DIR...\n");
        return 2;
    }
    int count = 0;
    qint64 slowestNs = -1;
    QString slowest;
    for (int i = 2; i < argc; ++i) {
        for (const QString& path : inputsOf(QFile::decodeName(argv[i]))) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 2;
            }
            const QByteArray bytes = file.readAll();
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
            // Each input runs twice and is timed the second time, so that one-time set-up (the
            // conversion tables) counts for none.
            target->entry(data, std::size_t(bytes.size()));
            QElapsedTimer timer;
            timer.start();
            target->entry(data, std::size_t(bytes.size()));
            const qint64 ns = timer.nsecsElapsed();
            if (ns > slowestNs) {
                slowestNs = ns;
                slowest = path;
            }
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 2;
    }
    std::printf("%s: %d inputs replayed, slowest %.3f ms (%s)\n", target->name, count, double(slowestNs) / 1e6,
                qPrintable(QFileInfo(slowest).fileName()));
    return 0;
}
