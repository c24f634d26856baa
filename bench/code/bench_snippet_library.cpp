// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a library of 300 snippet files (parsed in one interpreter run per folder) against
// listing and reading the same files bare; prints the time of each and their ratio, last.
#include "common/bench_timing.h"

#include "sdk/ws/snippets_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

// Writes six folders of fifty small Python snippets, then times the library's load and a plain
// recursive read of the same files, each as the best of three rounds. Both pieces of work leave a
// total behind, the snippets found and the bytes read, and these are checked before the ratio is
// printed. A load that missed files therefore ends with exit code 2 and no ratio.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    constexpr int kFolders = 6;
    constexpr int kPerFolder = 50;
    for (int c = 0; c < kFolders; ++c) {
        const QString folder = root.filePath(QStringLiteral("Category %1").arg(c));
        QDir().mkpath(folder);
        for (int i = 0; i < kPerFolder; ++i) {
            QFile f(folder + QStringLiteral("/s%1.py").arg(i));
            if (!f.open(QIODevice::WriteOnly))
                return 2;
            // Each %1 in the text is replaced by the same number, so s7.py defines s7 and shows as
            // "Snippet 7". The names repeat from folder to folder, and only the category tells
            // them apart.
            f.write(QStringLiteral("SNIPPET = {'name_for_users': 'Snippet %1', 'params': "
                                   "{'col': {'is_column': True, 'docs': 'A column'}}}\n\n"
                                   "def s%1(df, col: str, factor: float = 1.5, n: int = 3):\n"
                                   "    \"\"\"Scales a column.\n\n    More text.\n    \"\"\"\n"
                                   "    df[col] = df[col] * factor\n    return df\n")
                        .arg(i)
                        .toUtf8());
        }
    }
    int found = 0;
    const double library = qvn_bench::measure(
        QStringLiteral("snippet library, 300 files"),
        [&] {
            // The work runs three times, so the count starts over in each round; without this it
            // would end at 900 and fail the check against 300.
            found = 0;
            for (const auto& [category, metas] :
                 quorvancore::SnippetHelper::generate_snippets_for_root_dir(root.path(), true))
                found += int(metas.size());
        },
        3);
    qint64 bytes = 0;
    const double bare = qvn_bench::measure(
        QStringLiteral("bare listing and reading, 300 files"),
        [&] {
            bytes = 0;
            // The snippets lie one level below the root, so the listing has to descend into
            // subfolders to find them.
            QDirIterator it(root.path(), {QStringLiteral("*.py")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly))
                    bytes += f.readAll().size();
            }
        },
        3);
    if (found != kFolders * kPerFolder || bytes == 0) {
        std::fprintf(stderr, "listed %d snippets\n", found);
        return 2;
    }
    // The floor of 0.001 ms keeps the division defined. A load of 120 ms against a bare read of 4
    // ms prints 30.0.
    qvn_bench::out()
        << QStringLiteral("ratio  %1\n").arg(library / std::max(bare, 0.001), 0, 'f', 1);
    return 0;
}
