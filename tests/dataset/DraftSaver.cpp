// Saves drafts: "draft_saver TARGET FIRST SECOND [SAVES [KEEP]]" loads the drafts FIRST and
// SECOND, writes "R" to standard output, then saves SECOND, FIRST, SECOND, ... to TARGET,
// writing "." after each save, until it is killed or has saved SAVES times; KEEP previous
// versions are kept in the draft's history (none when not given). The crash test kills it at
// random moments; the test of concurrent saves runs two at once. A failed save ends it with
// exit status 1 and the failure's message on standard error.

#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace platform;

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: draft_saver TARGET FIRST SECOND [SAVES [KEEP]]\n");
        return 2;
    }
    const QString target = QFile::decodeName(argv[1]);
    const long saves = argc > 4 ? std::atol(argv[4]) : 0;
    SaveOptions options;
    options.keepVersions = argc > 5 ? std::atoi(argv[5]) : 0;
    RecordSet first(u"ClientDataSet1"_qs);
    RecordSet second(u"ClientDataSet1"_qs);
    RecordSet* versions[2] = {&first, &second};
    try {
        LoadFromFile(*versions[0], QFile::decodeName(argv[2]));
        LoadFromFile(*versions[1], QFile::decodeName(argv[3]));
        if (::write(1, "R", 1) != 1)
            return 1;
        for (long i = 1; saves <= 0 || i <= saves; ++i) {
            SaveToFile(*versions[i % 2], target, options);
            if (::write(1, ".", 1) != 1)
                return 1;
        }
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
