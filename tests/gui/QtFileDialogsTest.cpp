#include "app/gui/QtFileDialogs.h"

#include <gtest/gtest.h>

TEST(QtFileDialogs, FilterListsBecomeQtNameFilters) {
    const auto filters = ParseFileDialogFilter("テーブルファイル|*.pyt;*.dat;*.cds;*.datx|All files|*.*|");
    const QStringList names = QtNameFilters(filters);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].toStdString(), "テーブルファイル (*.pyt *.dat *.cds *.datx)");
    EXPECT_EQ(names[1].toStdString(), "All files (*.*)");
    EXPECT_TRUE(QtNameFilters({}).isEmpty());
}
