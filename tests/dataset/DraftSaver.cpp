// Saves drafts until it is killed: "draft_saver TARGET FIRST SECOND" loads the drafts FIRST and
// SECOND, writes "R" to standard output, then saves SECOND, FIRST, SECOND, ... to TARGET,
// writing "." after each save. The crash test kills it at random moments.

#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

using namespace platform;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: draft_saver TARGET FIRST SECOND\n");
        return 2;
    }
    const QString target = QFile::decodeName(argv[1]);
    RecordSet first(u"ClientDataSet1"_qs);
    RecordSet second(u"ClientDataSet1"_qs);
    RecordSet* versions[2] = {&first, &second};
    try {
        LoadFromFile(*versions[0], QFile::decodeName(argv[2]));
        LoadFromFile(*versions[1], QFile::decodeName(argv[3]));
        if (::write(1, "R", 1) != 1)
            return 1;
        for (int i = 1;; ++i) {
            SaveToFile(*versions[i % 2], target);
            if (::write(1, ".", 1) != 1)
                return 1;
        }
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
