// Where the tool windows come up the first time, in each language: the
// toolbox and the colour scale side by side without covering each other, every
// tool window inside the screen, titled in the language, and the colour
// scale's captions whole.
#include "AppFixture.h"
#include "app/Language.h"
#include "app/LumekApp.h"
#include "app/ResourceModule.h"
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/MainFrame.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/ThumbnailWindow.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace {

TEST(ToolWindowPlaces, FirstPlacesLieInsideTheScreenAndTheToolboxBesideTheColourScale) {
    auto qapp = pyrtest::EnsureQApplication();
    InstallQtCanvas();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        int language;
        QRect mainWindow;  // where the main window is; empty: its first place
        bool thumbnails;   // the thumbnail browser is opened too (it takes a while)
        const char* colourBoxTitle;
    } cases[] = {
        {kLanguageJapanese, {}, false, "カラーボックス"},
        {kLanguageEnglish, {}, false, "Colour box"},
        {kLanguageChinese, {}, true, "色标"},
        {kLanguageEnglish, QRect(screen.left(), screen.top(), 640, 480), true, "Colour box"},
        {kLanguageChinese, QRect(screen.right() - 700, screen.bottom() - 500, 700, 500), false, "色标"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        pyrtest::TempDir dir;
        auto app = pyrtest::MakeTestApp(dir);
        ASSERT_TRUE(app->InitInstance(1041));
        ResourceModule english, chinese;
        ASSERT_TRUE(english.LoadFile(std::string(PYR_MODULE_DIR) + kEnglishModuleName));
        ASSERT_TRUE(chinese.LoadFile(std::string(PYR_MODULE_DIR) + kChineseModuleName));
        app->EnglishModule = &english;
        app->ChineseModule = &chinese;
        app->Language = c.language;
        WindowCreators creators;
        AddMeasureWindowCreators(creators);
        AddThumbnailCreator(creators);
        CMainFrame frame(*app, std::move(creators));
        if (!c.mainWindow.isEmpty()) frame.setGeometry(c.mainWindow);
        frame.show();
        ASSERT_TRUE(pyrtest::WaitForEvents([&] {
            return frame.ToolVisible(ToolWindowKind::ToolBox) && frame.ToolVisible(ToolWindowKind::ColorBox);
        }));
        frame.ToggleNavigator();
        if (c.thumbnails) frame.ToggleThumbnail();
        QWidget* toolBox = frame.Tool(ToolWindowKind::ToolBox)->Widget();
        auto* colorBox = static_cast<CColorBoxDlg*>(frame.Tool(ToolWindowKind::ColorBox)->Widget());
        EXPECT_FALSE(toolBox->frameGeometry().intersects(colorBox->frameGeometry()))
            << "toolbox " << toolBox->frameGeometry().x() << "+" << toolBox->frameGeometry().width()
            << ", colour scale at " << colorBox->frameGeometry().x();
        for (ToolWindowKind kind : {ToolWindowKind::ToolBox, ToolWindowKind::Thumbnail, ToolWindowKind::Navigator,
                                    ToolWindowKind::ColorBox}) {
            if (!frame.Tool(kind)) continue;
            const QRect r = frame.Tool(kind)->Widget()->frameGeometry();
            EXPECT_TRUE(screen.contains(r)) << ToolPlacementSection(kind) << " at " << r.x() << "," << r.y() << " "
                                            << r.width() << "x" << r.height() << " main " << frame.geometry().y()
                                            << "+" << frame.geometry().height() << " screen " << screen.height();
        }
        // Each tool window is titled in the language (a window manager shows it).
        EXPECT_EQ(colorBox->windowTitle().toStdString(), c.colourBoxTitle);
        EXPECT_FALSE(toolBox->windowTitle().isEmpty());
        // The captions of the scale's buttons are whole in their buttons.
        for (QPushButton* b : {colorBox->AutoButton(), colorBox->ColorButton()}) {
            for (const QString& text : {b->text(), QStringLiteral("MANUAL")})
                EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(text), b->contentsRect().width())
                    << text.toStdString();
        }
        frame.close();
    }
    SetImageCanvasFactory(nullptr);
}

} // namespace
