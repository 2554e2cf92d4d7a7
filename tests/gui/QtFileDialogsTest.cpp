/*
 * Tests how the program's "description|patterns|" filter strings become Qt name filters and a
 * suffix per filter. It also checks which path the real Qt save dialog returns once TypedSave has
 * chosen a filter and typed a name into it.
 */
#include "app/gui/QtFileDialogs.h"

#include "AppFixture.h"
#include "RealFileDialog.h"
#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(QtFileDialogs, FilterListsBecomeQtNameFilters) {
    // Each pair of fields becomes "description (patterns)", with the semicolons turned into
    // spaces. The trailing "|" adds no third entry.
    const auto filters = ParseFileDialogFilter("テーブルファイル|*.pyt;*.dat;*.cds;*.datx|All files|*.*|");
    const QStringList names = QtNameFilters(filters);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].toStdString(), "テーブルファイル (*.pyt *.dat *.cds *.datx)");
    EXPECT_EQ(names[1].toStdString(), "All files (*.*)");
    EXPECT_TRUE(QtNameFilters({}).isEmpty());
}

TEST(QtFileDialogs, AFiltersSuffixIsThatOfItsFirstPattern) {
    // The suffix comes from the first pattern with its spaces trimmed, and only the last extension
    // is kept (*.tar.gz gives gz). A wildcard in the extension, no extension, or a slash gives an
    // empty suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"*.png", "png"}, {" *.acp ;*.txt", "acp"}, {"*.tar.gz", "gz"}, {"*.*", ""},
        {"*", ""},        {"*.jp*", ""},           {"", ""},             {"a/b.*", ""},
    };
    for (const auto& [patterns, suffix] : cases)
        EXPECT_EQ(FilterSuffix(FileDialogFilter{"d", patterns}), suffix) << patterns;
}


TEST(QtFileDialogs, ABareNameTypedIntoTheSaveDialogGetsTheChosenFiltersExtension) {
    auto qapp = pyrtest::EnsureQApplication();
    pyrtest::TempDir dir;
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("rect1.csv"), "older table\n"));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("kept.acp"), "[Chart]\n"));
    struct Case {
        const char* filters;
        int filter;
        const char* typed;
        const char* chosen;
        const char* question;  // a file named in the question before replacing, or none
    };
    const char* const chart = "CSV files|*.csv|Measurement files|*.acp|PNG files|*.png||";
    const Case cases[] = {
        {chart, 2, "rect1", "rect1.acp", nullptr},  // rect1.csv exists: no question about it
        {chart, 3, "chart2", "chart2.png", nullptr},
        {chart, 1, "table", "table.csv", nullptr},
        {chart, 2, "kept", "kept.acp", "kept.acp"},  // the question names the file replaced
        {chart, 3, "named.txt", "named.txt", nullptr},  // a typed extension stays
        {"All files|*.*||", 1, "bare", "bare.csv", nullptr},  // no extension in the filter: the default one
    };
    QtFileDialogProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FileDialogProvider::FileRequest request;
        // The proposed name is replaced by whatever is typed, so it never appears in the chosen
        // path.
        request.initialPath = dir.file("proposed name [101010]");
        request.title = "save";
        request.filters = ParseFileDialogFilter(c.filters);
        request.open = false;
        request.defaultExtension = "csv";
        pyrtest::TypedSave answer;
        answer.filter = c.filter;
        answer.typed = QString::fromUtf8(c.typed);
        // The dialog blocks inside ChooseFile, so the poll timer has to be armed first; it then
        // acts from within the dialog's own event loop.
        answer.Arm();
        std::string chosen;
        int index = 0;
        ASSERT_TRUE(provider.ChooseFile(request, chosen, index));
        // Filter 2 adds .acp to "rect1" even though rect1.csv exists. The last case's filter has
        // no fixed extension, so defaultExtension "csv" is used.
        EXPECT_EQ(chosen, dir.file(c.chosen));
        EXPECT_EQ(index, c.filter);
        // The question appears only when the path actually chosen exists, which is the case for
        // kept.acp alone.
        if (c.question)
            EXPECT_TRUE(answer.question.contains(QString::fromUtf8(c.question))) << answer.question.toStdString();
        else
            EXPECT_TRUE(answer.question.isEmpty()) << answer.question.toStdString();
    }
}
