// Every dialog and tool window in Japanese, English and Chinese: no text of
// a label, button, check box, radio button or group box is cut by the width
// its widget was given, and Japanese and Chinese characters have glyphs.
#include "AppFixture.h"
#include "app/Language.h"
#include "app/LumekApp.h"
#include "app/ResourceModule.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/EditDlg.h"
#include "app/gui/LoadingDlg.h"
#include "app/gui/MailDlg.h"
#include "app/gui/NavigatorDlg.h"
#include "app/gui/OptionDlg.h"
#include "app/gui/SaveCsvDlg.h"
#include "app/gui/SaveDlg.h"
#include "app/gui/SetBaseDlg.h"
#include "app/gui/ToolOffset.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/SaveAviDlg.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The widest line of a text as it is drawn (mnemonic marks dropped).
int TextWidth(const QFontMetrics& m, QString text) {
    // Removes each & not followed by another &: "&Save" becomes "Save", and in "a&&b" only the
    // second & goes, leaving the one & that is drawn.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    int widest = 0;
    // Lines are measured separately and the widest counts, since a multi-line text needs only its
    // longest line's width.
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, m.horizontalAdvance(line));
    return widest;
}

// The texts of root's shown widgets that do not fit their widgets, each with
// what it needs and what it has.
std::vector<std::string> CutTexts(const QWidget* root) {
    std::vector<std::string> cut;
    // Only need > have is reported, so a text exactly as wide as its room passes.
    auto report = [&](const QString& text, int need, int have) {
        if (need > have)
            cut.push_back(text.toStdString() + " (" + std::to_string(need) + " > " + std::to_string(have) + ")");
    };
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        // Widgets hidden under root, such as those on other pages or tabs, are skipped, so only
        // what root shows now is checked.
        if (!w->isVisibleTo(root)) continue;
        const QFontMetrics m(w->font());
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            // Word-wrapped and rich-text labels are skipped because their text is not one unbroken
            // run of plain text; empty labels have nothing to cut.
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            report(label->text(), TextWidth(m, label->text()), label->contentsRect().width());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            // A button draws its text inside its frame and beside its icon or indicator.
            const int beside = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            const int indicator = qobject_cast<const QPushButton*>(w) ? 0 : m.height() + 4;
            report(button->text(), TextWidth(m, button->text()) + beside + indicator + 4, button->width());
        } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            // A group box title is measured against the whole box width.
            if (!group->title().isEmpty()) report(group->title(), TextWidth(m, group->title()), group->width());
        }
    }
    return cut;
}

class TextFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        app_ = pyrtest::MakeTestApp(dir_);
        ASSERT_TRUE(app_->InitInstance(1041));
        ASSERT_TRUE(english_.LoadFile(std::string(PYR_MODULE_DIR) + kEnglishModuleName));
        ASSERT_TRUE(chinese_.LoadFile(std::string(PYR_MODULE_DIR) + kChineseModuleName));
        // The modules are declared after app_ and so are destroyed before it. TearDown resets app_
        // first, which drops its pointers to them while they still exist.
        app_->EnglishModule = &english_;
        app_->ChineseModule = &chinese_;
    }
    void TearDown() override {
        app_.reset();
        SetImageCanvasFactory(nullptr);
    }

    // Shows the window, lets its layout settle and lists its cut texts. The
    // window is saved into PYR_GRAB_DIR when that names a folder (to look at it).
    static void ExpectWhole(QWidget& w, const std::string& name) {
        // show plus processEvents lets the layout give every widget its size before any width is
        // read.
        w.show();
        QCoreApplication::processEvents();
        for (const std::string& text : CutTexts(&w)) ADD_FAILURE() << name << ": " << text;
        if (const char* folder = std::getenv("PYR_GRAB_DIR"))
            w.grab().save(QString::fromUtf8(folder) + "/fit-" + QString::fromStdString(name).replace(' ', '-') + ".png");
        w.hide();
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    ResourceModule english_;
    ResourceModule chinese_;
};

TEST_F(TextFitTest, NoDialogOrToolWindowCutsItsTextsInAnyLanguage) {
    for (int language : {kLanguageJapanese, kLanguageEnglish, kLanguageChinese}) {
        // Every window below is built after this, so each gets its texts in the language of this
        // pass.
        app_->Language = language;
        const std::string tag = language == kLanguageJapanese ? "ja " : language == kLanguageEnglish ? "en " : "zh ";
        {
            COptionDlg options(*app_);
            options.show();
            // Pages are brought forward one at a time; since hidden pages are skipped, each check
            // covers only the page in front.
            QWidget* pages[] = {options.DefaultPage, options.Pages.Capture, options.Pages.Save, options.Pages.Rec,
                                options.Pages.Measure, options.Pages.Counter, options.Pages.Chart, options.DesignPage};
            for (size_t i = 0; i < std::size(pages); ++i) {
                options.ShowOptionPage(pages[i]);
                ExpectWhole(options, tag + "options page " + std::to_string(i));
            }
        }
        {
            CSetBaseDlg window(CSetBaseDlg::kModeWindow, SettingsBlocks{});
            // Each tab is brought forward and checked on its own, in the same way as the option
            // pages.
            for (int tab = 0; tab < window.Tabs()->count(); ++tab) {
                window.Tabs()->setCurrentIndex(tab);
                ExpectWhole(window, tag + "window settings tab " + std::to_string(tab));
            }
            CSetBaseDlg chart(CSetBaseDlg::kModeChart, SettingsBlocks{});
            ExpectWhole(chart, tag + "chart settings");
        }
        // Each window is made by its factory and freed at the end of its loop pass, so only one of
        // these is alive at a time.
        const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> windows = {
            {"new camera", [] { return std::make_unique<CNewDlg>(); }},
            {"load camera settings", [] { return std::make_unique<COpenDlg>(); }},
            {"about", [] { return std::make_unique<CAboutDlg>(); }},
            {"mail", [] { return std::make_unique<CMailDlg>(); }},
            {"number", [] { return std::make_unique<CEditDlg>(); }},
            {"range panel", [] { return std::make_unique<CToolOffset>(); }},
            {"settings name", [this] { return std::make_unique<CSaveDlg>(nullptr, dir_.file("")); }},
            {"CSV export", [this] { return std::make_unique<CSaveCsvDlg>(nullptr, app_->IniPath); }},
            {"AVI export", [this] { return std::make_unique<CSaveAviDlg>(nullptr, app_->DataFolder); }},
            {"progress", [] { return std::make_unique<CLoadingDlg>(); }},
            {"colour scale", [] { return std::make_unique<CColorBoxDlg>(); }},
            {"navigator", [] { return std::make_unique<CNavigatorDlg>(); }},
        };
        for (const auto& [name, make] : windows) {
            std::unique_ptr<QWidget> w = make();
            ExpectWhole(*w, tag + name);
        }
    }
}

// Japanese and Chinese texts are drawn with real glyphs: different characters
// give different pictures (a missing font draws the same empty box for each).
TEST_F(TextFitTest, JapaneseAndChineseTextsDrawRealGlyphs) {
    // A font family for each script must be installed, or the glyph checks below would only
    // compare fallback boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    auto draw = [](const QString& text) {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(QApplication::font());
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        return image;
    };
    // A picture with no text, to tell a drawn glyph from nothing drawn.
    const QImage blank = draw(QString());
    const char* const texts[][2] = {{"設", "定"}, {"カ", "ラ"}, {"默", "认"}, {"颜", "色"}};
    for (const auto& pair : texts) {
        const QImage a = draw(QString::fromUtf8(pair[0])), b = draw(QString::fromUtf8(pair[1]));
        EXPECT_NE(a, blank) << pair[0];
        // Two different characters drawing the same picture means both fell back to the same
        // missing-glyph box.
        EXPECT_NE(a, b) << pair[0] << " and " << pair[1] << " look the same";
    }
}

} // namespace
