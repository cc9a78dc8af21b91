// The last step of every test run: no canary password (Canaries.h) in the output of any test
// (run_captured keeps a copy of each test's standard output and standard error) nor in any
// message a test showed (collected in the file ZELVO_SHOWN_LOG names).
// "secrets_scan OUTPUT_DIR SHOWN_LOG" reads every file in OUTPUT_DIR and SHOWN_LOG, reports the
// lines holding a canary with the canary masked, and empties SHOWN_LOG for the next run.

#include "Canaries.h"

#include <QDir>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: secrets_scan OUTPUT_DIR SHOWN_LOG\n");
        return 2;
    }
    QStringList files{QFile::decodeName(argv[2])};
    const QDir outputs(QFile::decodeName(argv[1]));
    for (const QString& name : outputs.entryList(QDir::Files, QDir::Name))
        files << outputs.filePath(name);
    const QList<QByteArray> canaries = canaryForms();
    int found = 0;
    qint64 scanned = 0;
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        scanned += text.size();
        int lineNo = 0;
        for (QByteArray line : text.split('\n')) {
            ++lineNo;
            bool holds = false;
            for (const QByteArray& canary : canaries) {
                if (line.contains(canary)) {
                    holds = true;
                    line.replace(canary, "<canary>");
                }
            }
            if (holds) {
                ++found;
                std::printf("%s:%d: %s\n", qPrintable(path), lineNo, line.constData());
            }
        }
    }
    std::printf("%lld bytes of test output and shown messages in %lld files scanned, %d lines with a password\n",
                static_cast<long long>(scanned), static_cast<long long>(files.size()), found);
    // The collected messages start afresh with the next run; each test's output is rewritten
    // when the test runs again.
    QFile(QFile::decodeName(argv[2])).resize(0);
    return found == 0 ? 0 : 1;
}
