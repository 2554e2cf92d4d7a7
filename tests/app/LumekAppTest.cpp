/*
 * Tests CLumekApp and the language and resource module helpers inside a Sandbox of temporary
 * folders used as the program, data and documents bases. Construction settles the data, documents
 * and settings-file paths, falls back to the program folder when needed, and moves an older
 * settings file. LoadSettings, SaveSettings, InitInstance and ExitInstance then read, check and
 * write section Option. Further tests cover when an unreadable or read-only settings file is
 * reported, how the language is chosen and written back as Select, and how resource modules are
 * parsed, checked and refused.
 */
#include "app/Language.h"
#include "app/LumekApp.h"

#include "imaging/ByteSource.h"
#include "imaging/PictureFiles.h"
#include "platform/Profile.h"
#include "support/NoFileOverride.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

// stat follows links; the result is false when the path is missing or is not a folder.
bool IsDir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// A program folder, a data base and a documents base inside one temporary folder.
struct Sandbox {
    TempDir dir;
    AppPaths paths;
    // The program and documents bases end in a slash and the data base does not; the expected data
    // folder ends in one either way.
    Sandbox() {
        ::mkdir(dir.file("prog").c_str(), 0755);
        ::mkdir(dir.file("data").c_str(), 0755);
        ::mkdir(dir.file("docs").c_str(), 0755);
        paths.programFolder = dir.file("prog/");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs/");
    }
    std::string prog(const std::string& n) const { return dir.file("prog/" + n); }
    std::string dataFolder() const { return dir.file("data/Quorin/Pyravelle/"); }
    std::string docsFolder() const { return dir.file("docs/Quorin/Pyravelle/"); }
    // Puts the built language modules beside the "program".
    void InstallModules() const {
        // Copies both built modules byte for byte; an ASSERT failing here leaves only this helper,
        // so the caller goes on.
        for (const char* name : {kEnglishModuleName, kChineseModuleName}) {
            const std::string bytes = ReadFileBytes(std::string(PYR_MODULE_DIR) + name);
            ASSERT_FALSE(bytes.empty()) << name;
            ASSERT_TRUE(WriteFileBytes(prog(name), bytes));
        }
    }
};

TEST(LumekApp, ConstructionSettlesFoldersAndDefaults) {
    Sandbox sb;
    CLumekApp app(sb.paths);
    // TheApp returns the app most recently constructed.
    EXPECT_EQ(TheApp(), &app);
    EXPECT_EQ(app.DataFolder, sb.dataFolder());
    EXPECT_EQ(app.IniPath, sb.dataFolder() + "Pyravelle.ini");
    EXPECT_EQ(app.DocumentsFolder, sb.docsFolder());
    EXPECT_TRUE(IsDir(sb.dataFolder()));
    EXPECT_TRUE(IsDir(sb.docsFolder()));
    // The alert sound is looked for in the program folder, while the image and record folders go
    // under the documents folder.
    EXPECT_EQ(app.CounterSettings.szWave, sb.prog("Alert.wav"));
    EXPECT_EQ(app.ImageSaveSettings.AutoszDir, sb.docsFolder() + "Image");
    EXPECT_EQ(app.RecSettings.szDir, sb.docsFolder() + "Image");
    // The recording start clock carries a date but has its seconds and milliseconds zeroed.
    EXPECT_EQ(app.RecSettings.RecStartClock.second, 0);
    EXPECT_EQ(app.RecSettings.RecStartClock.milliseconds, 0);
    EXPECT_NE(app.RecSettings.RecStartClock.year, 0);
    EXPECT_EQ(app.Select, -1);
    EXPECT_FLOAT_EQ(app.Emissivity, 1.0f);
    EXPECT_EQ(app.GetModuleDirPath("x.wav"), sb.prog("x.wav"));
    for (int s : app.ToolButtonState) EXPECT_EQ(s, 0);
}

TEST(LumekApp, FoldersFallBackToTheProgramFolder) {
    Sandbox sb;
    ASSERT_TRUE(WriteFileBytes(sb.dir.file("blocker"), "x"));  // a file where a folder should be
    sb.paths.appDataBase = sb.dir.file("blocker");
    // An empty documents base also falls back to the program folder.
    sb.paths.documentsBase = "";
    CLumekApp app(sb.paths);
    EXPECT_EQ(app.DataFolder, sb.prog(""));
    EXPECT_EQ(app.IniPath, sb.prog("Pyravelle.ini"));
    EXPECT_EQ(app.DocumentsFolder, sb.prog(""));
}

TEST(LumekApp, OlderSettingsFileMovesOnceAndNeverOverwrites) {
    {
        Sandbox sb;  // only the old file: copied, then removed
        ASSERT_TRUE(WriteFileBytes(sb.prog("Pyravelle.ini"), "[Option]\r\nCamera.Fps=12\r\n"));
        CLumekApp app(sb.paths);
        EXPECT_EQ(ReadFileBytes(app.IniPath), "[Option]\r\nCamera.Fps=12\r\n");
        EXPECT_FALSE(Exists(sb.prog("Pyravelle.ini")));
        // Fps 12 is read from the Camera.Fps key of the moved file.
        app.LoadSettings();
        EXPECT_EQ(app.CaptureSettings.Fps, 12);
    }
    {
        Sandbox sb;  // both: the data folder's file wins, the old one stays
        ASSERT_TRUE(WriteFileBytes(sb.prog("Pyravelle.ini"), "old"));
        ::system(("mkdir -p '" + sb.dataFolder() + "'").c_str());
        ASSERT_TRUE(WriteFileBytes(sb.dataFolder() + "Pyravelle.ini", "new"));
        CLumekApp app(sb.paths);
        EXPECT_EQ(ReadFileBytes(app.IniPath), "new");
        EXPECT_EQ(ReadFileBytes(sb.prog("Pyravelle.ini")), "old");
    }
}

TEST(LumekApp, MailProgramIsCopiedButNeverOverwritten) {
    {
        Sandbox sb;
        ASSERT_TRUE(WriteFileBytes(sb.prog("m.exe"), "mailer"));
        ::chmod(sb.prog("m.exe").c_str(), 0755);
        CLumekApp app(sb.paths);
        EXPECT_EQ(ReadFileBytes(sb.dataFolder() + "m.exe"), "mailer");
        // The copy keeps the execute permission.
        EXPECT_EQ(::access((sb.dataFolder() + "m.exe").c_str(), X_OK), 0);
    }
    {
        Sandbox sb;
        ASSERT_TRUE(WriteFileBytes(sb.prog("m.exe"), "new mailer"));
        ::system(("mkdir -p '" + sb.dataFolder() + "'").c_str());
        ASSERT_TRUE(WriteFileBytes(sb.dataFolder() + "m.exe", "user's own"));
        CLumekApp app(sb.paths);
        EXPECT_EQ(ReadFileBytes(sb.dataFolder() + "m.exe"), "user's own");
    }
}

TEST(LumekApp, LoadSettingsWithoutOptionGivesDefaultsAndMakesFolders) {
    Sandbox sb;
    CLumekApp app(sb.paths);
    // A file with no Option section.
    ASSERT_TRUE(WriteFileBytes(app.IniPath, "[Camera]\r\nSize_320_TH=1\r\n"));
    // Set beforehand to show that LoadSettings resets it to 0 rather than keeping it.
    app.CounterSettings.CounterOn = 1;
    app.LoadSettings();
    SettingsBlocks defaults;
    // Each settings block equals the one in a freshly built SettingsBlocks.
    EXPECT_EQ(app.CaptureSettings, defaults.Capture);
    EXPECT_EQ(app.ChartSettings, defaults.Chart);
    EXPECT_EQ(app.MeasureSettings, defaults.Measure);
    EXPECT_EQ(app.CounterSettings.CounterOn, 0);
    EXPECT_EQ(app.ImageSaveSettings.AutoszDir, sb.docsFolder() + "Image");
    EXPECT_EQ(app.RecSettings.szDir, sb.docsFolder() + "Image");
    // Loading creates the Image and Set folders.
    EXPECT_TRUE(IsDir(sb.docsFolder() + "Image"));
    EXPECT_TRUE(IsDir(sb.dataFolder() + "Set"));
}

TEST(LumekApp, FolderThatCannotBeMadeIsReplacedForTheRunButKeptInTheFile) {
    Sandbox sb;
    CLumekApp app(sb.paths);
    ASSERT_TRUE(WriteFileBytes(sb.dir.file("file"), "x"));
    const std::string unusable = sb.dir.file("file/sub");       // below a regular file
    const std::string twoLevels = sb.dir.file("new1/new2");     // two missing levels: made
    ASSERT_TRUE(WriteFileBytes(app.IniPath, "[Option]\r\nSave.Auto.szDir=" + unusable + "\r\nRec.szDir=" +
                                                twoLevels + "\r\nSelect=7\r\n"));
    app.LoadSettings();
    EXPECT_EQ(app.Select, -1);  // outside -1..2
    // The unusable folder is replaced by the default for this run only; the two-level one is made
    // and kept.
    EXPECT_EQ(app.ImageSaveSettings.AutoszDir, sb.docsFolder() + "Image");
    EXPECT_TRUE(IsDir(sb.docsFolder() + "Image"));
    EXPECT_EQ(app.RecSettings.szDir, twoLevels);
    EXPECT_TRUE(IsDir(twoLevels));
    // Saving writes back what the file held, not the replacement used for the run.
    ASSERT_TRUE(app.SaveSettings());
    EXPECT_EQ(pyr::ReadProfileString("Option", "Save.Auto.szDir", "", 260, app.IniPath), unusable);
    EXPECT_EQ(pyr::ReadProfileString("Option", "Rec.szDir", "", 260, app.IniPath), twoLevels);
    // A folder chosen anew during the run is saved as chosen.
    app.ImageSaveSettings.AutoszDir = sb.dir.file("chosen");
    ASSERT_TRUE(app.SaveSettings());
    EXPECT_EQ(pyr::ReadProfileString("Option", "Save.Auto.szDir", "", 260, app.IniPath), sb.dir.file("chosen"));
}

TEST(LumekApp, SaveKeepsOtherSectionsAndReportsFailure) {
    Sandbox sb;
    CLumekApp app(sb.paths);
    ASSERT_TRUE(WriteFileBytes(app.IniPath, "[MainWindow]\r\nWindow_Max=1\r\n[Option]\r\nCamera.Fps=9\r\n"));
    // 1041 is the id that LanguageIdFromLocale gives for ja_JP; the Select saved below is 0.
    app.InitInstance(1041);
    app.CaptureSettings.Fps = 24;
    // ExitInstance saves: other sections survive, and Option gets Fps 24 and Select 0.
    ASSERT_TRUE(app.ExitInstance());
    pyr::IniFile ini;
    ASSERT_TRUE(ini.Load(app.IniPath));
    EXPECT_EQ(ini.GetInt("MainWindow", "Window_Max", 0), 1);
    EXPECT_EQ(ini.GetInt("Option", "Camera.Fps", 0), 24);
    EXPECT_EQ(ini.GetInt("Option", "Select", -5), 0);
    EXPECT_FALSE(ini.Find("Option", "Counter.IOON").has_value());  // read-only key
    EXPECT_TRUE(ini.Find("Option", "Rec.Number").has_value());      // written-only key

    // A path inside a missing folder makes the save fail, and ExitInstance returns false.
    app.IniPath = sb.dir.file("no/such/folder/Pyravelle.ini");
    EXPECT_FALSE(app.ExitInstance());
}

// A settings file holding much more than section "Option" (the other sections
// of the program), made by the test.
std::string LargeSettingsFile() {
    std::string text = "[Option]\r\nCamera.Fps=12\r\nSelect=0\r\n";
    // Adds sections until the text reaches 256 KiB, so Option is a small part of a large file.
    for (int i = 0; text.size() < (256u << 10); ++i)
        text += "[Table" + std::to_string(i) + ".pyt]\r\nOffset=" + std::to_string(i % 7) + ".500000\r\n";
    return text;
}

// A settings file that cannot be read, or is read-only, is kept byte for byte:
// the run goes on with what it could read, tells the user once (at start when
// asked then, else at exit) and writes nothing.
TEST(LumekApp, UnreadableOrReadOnlySettingsFileIsKeptAndToldOnce) {
    const std::string original = LargeSettingsFile();
    struct Case {
        const char* name;
        mode_t mode;
        CLumekApp::SettingsFileState state;
        int fps;              // what the run reads
        bool toldAtStart;     // the notice was taken before exit
    };
    const Case cases[] = {
        {"unreadable, told at start", 0000, CLumekApp::SettingsFileState::Unreadable, 30, true},
        {"unreadable, told at exit", 0000, CLumekApp::SettingsFileState::Unreadable, 30, false},
        {"read-only, told at start", 0444, CLumekApp::SettingsFileState::ReadOnly, 12, true},
        {"read-only, told at exit", 0444, CLumekApp::SettingsFileState::ReadOnly, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        CLumekApp app(sb.paths);
        ASSERT_TRUE(WriteFileBytes(app.IniPath, original));
        ASSERT_EQ(::chmod(app.IniPath.c_str(), c.mode), 0);
        ASSERT_TRUE(pyrtest::RunBoundByFilePermissions([&] {
            ASSERT_TRUE(app.InitInstance(1041));
            EXPECT_EQ(app.SettingsFile(), c.state);
            EXPECT_EQ(app.CaptureSettings.Fps, c.fps);
            if (c.toldAtStart) {
                const std::string notice = app.ReportSettingsFileNotice();
                EXPECT_NE(notice.find(app.IniPath), std::string::npos) << notice;
                EXPECT_EQ(app.ReportSettingsFileNotice(), "");  // once
            }
            app.CaptureSettings.Fps = 25;
            // Saving fails in both states, and the file is left as it was.
            EXPECT_FALSE(app.SaveSettings());
            std::string report;
            // ExitInstance returns true only when the notice was already taken; otherwise it
            // returns false and fills report with text naming the file.
            EXPECT_EQ(app.ExitInstance(&report), c.toldAtStart);
            if (!c.toldAtStart) {
                EXPECT_NE(report.find(app.IniPath), std::string::npos) << report;
            }
            EXPECT_TRUE(app.ExitInstance());  // told once
        }));
        ::chmod(app.IniPath.c_str(), 0644);
        EXPECT_TRUE(ReadFileBytes(app.IniPath) == original);
    }
}

// A file that turns read-only or unreadable during the run is found at exit.
TEST(LumekApp, SettingsFileChangedDuringTheRunIsFoundAtExit) {
    // Read-only and unreadable, each set after a usable start.
    for (const mode_t mode : {mode_t(0444), mode_t(0000)}) {
        SCOPED_TRACE(mode);
        Sandbox sb;
        CLumekApp app(sb.paths);
        const std::string original = "[MainWindow]\r\nWindow_Max=1\r\n[Option]\r\nCamera.Fps=9\r\n";
        ASSERT_TRUE(WriteFileBytes(app.IniPath, original));
        ASSERT_TRUE(pyrtest::RunBoundByFilePermissions([&] {
            ASSERT_TRUE(app.InitInstance(1041));
            EXPECT_EQ(app.SettingsFile(), CLumekApp::SettingsFileState::Usable);
            EXPECT_EQ(app.ReportSettingsFileNotice(), "");
            // The file becomes unusable only after InitInstance has found it usable.
            ASSERT_EQ(::chmod(app.IniPath.c_str(), mode), 0);
            app.CaptureSettings.Fps = 25;
            std::string report;
            EXPECT_FALSE(app.ExitInstance(&report));
            EXPECT_NE(report.find(app.IniPath), std::string::npos);
            // ExitInstance records the state it found.
            EXPECT_EQ(app.SettingsFile(), mode == 0444 ? CLumekApp::SettingsFileState::ReadOnly
                                                       : CLumekApp::SettingsFileState::Unreadable);
        }));
        ::chmod(app.IniPath.c_str(), 0644);
        EXPECT_EQ(ReadFileBytes(app.IniPath), original);
    }
}

TEST(Language, LocaleToLanguageIdAndRule) {
    const struct {
        const char* locale;
        int id;
        int language;
    } cases[] = {
        {"zh_TW.UTF-8", 1028, 2}, {"zh_CN.UTF-8", 2052, 2}, {"zh_CN", 2052, 2}, {"zh_HK.UTF-8", 3076, 1},
        {"ja_JP.UTF-8", 1041, 0}, {"ja_JP.eucJP@x", 1041, 0}, {"en_US.UTF-8", 1033, 1}, {"de_DE.UTF-8", 1031, 1},
        {"C", 1033, 1},           {"POSIX", 1033, 1},         {"", 1033, 1},
    };
    // Taiwan and mainland Chinese locales give language 2 and Hong Kong Chinese gives 1, Japanese
    // gives 0, and every other locale, including C, POSIX and the empty string, gives id 1033 and
    // language 1.
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
        EXPECT_EQ(DecideLanguage(-1, c.id), c.language) << c.locale;
    }
    // An explicit Select of 0 to 2 wins over the system id.
    for (int select : {0, 1, 2}) EXPECT_EQ(DecideLanguage(select, 2052), select);

    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    // An empty LC_ALL is passed over, and LC_MESSAGES is read before LANG.
    EXPECT_EQ(SystemLanguageId(), 1041);
    ::unsetenv("LC_MESSAGES");
    EXPECT_EQ(SystemLanguageId(), 2052);
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
}

TEST(LumekApp, LanguageRuleChoosesModuleAndWritesSelectBack) {
    const struct {
        const char* stored;  // Select in the file, or null for none
        int systemId;
        int language;
        int selectWritten;
        const char* word5401;
    } cases[] = {
        {nullptr, 2052, 2, 2, "保存文件"},
        {nullptr, 1028, 2, 2, "保存文件"},
        {nullptr, 1033, 1, 1, "Save file"},
        {nullptr, 1041, 0, 0, "ファイル保存"},
        {"1", 1041, 1, 1, "Save file"},
        {"0", 2052, 0, 0, "ファイル保存"},
        {"9", 1033, 1, 1, "Save file"},  // out of range counts as -1
        {"2", 1041, 2, 2, "保存文件"},     // the upper bound is a language
        {"3", 1041, 0, 0, "ファイル保存"},  // one past it counts as -1
        {"-1", 2052, 2, 2, "保存文件"},
        {"-2", 1033, 1, 1, "Save file"},   // one below the lower bound counts as -1
    };
    // Without a stored Select, or with one outside -1 to 2, the decided language is written back;
    // a stored 0 to 2 is used and kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.systemId) + " " + (c.stored ? c.stored : "-"));
        Sandbox sb;
        sb.InstallModules();
        CLumekApp app(sb.paths);
        if (c.stored) {
            ASSERT_TRUE(WriteFileBytes(app.IniPath, std::string("[Option]\r\nSelect=") + c.stored + "\r\n"));
        }
        ASSERT_TRUE(app.InitInstance(c.systemId));
        EXPECT_EQ(app.Language, c.language);
        EXPECT_NE(app.EnglishModule, nullptr);
        EXPECT_NE(app.ChineseModule, nullptr);
        // String 5401 comes from the chosen language's module or, for Japanese, from the built-in
        // text.
        EXPECT_EQ(LoadLangString(5401), c.word5401);
        // Dialog texts follow the language too.
        const char* const colour[] = {"カラー", "Colour", "颜色"};
        // Dialog 207, control 1071 gives the language's text; a control with no entry gives an
        // empty string.
        EXPECT_EQ(app.LoadDialogText(207, 1071), colour[c.language]);
        EXPECT_EQ(app.LoadDialogText(207, 1), "");
        EXPECT_EQ(app.LogoMode, 2);
        // Both logos are loaded: the large one 480 wide, the small one 24 high.
        EXPECT_FALSE(app.LogoLarge.IsEmpty());
        EXPECT_FALSE(app.LogoSmall.IsEmpty());
        EXPECT_EQ(app.LogoLarge.Width(), 480);
        EXPECT_EQ(app.LogoSmall.Height(), 24);
        EXPECT_GT(app.LogoLarge.Height(), app.LogoSmall.Height());
        EXPECT_NE(app.SharedMenu, nullptr);
        // The modules' pictures are reachable by module name for the picture readers.
        for (const char* module : {"", kEnglishResourceModule, kChineseResourceModule}) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            EXPECT_TRUE(FindResourceData(module, "Png", "173", &data, &size)) << module;
            EXPECT_GT(size, 8u);
        }
        ASSERT_TRUE(app.ExitInstance());
        // The default of -9 matches no written Select, so a missing key fails the check.
        EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", -9, app.IniPath), c.selectWritten);
    }
}

TEST(LumekApp, MissingLanguageModuleRunsJapaneseWithoutSavingThatChoice) {
    {
        Sandbox sb;  // no modules installed; system language Chinese
        CLumekApp app(sb.paths);
        ASSERT_TRUE(app.InitInstance(2052));
        EXPECT_EQ(app.Language, 0);
        EXPECT_EQ(app.ChineseModule, nullptr);
        EXPECT_EQ(LoadLangString(5401), "ファイル保存");
        // Labels come from the built-in table.
        EXPECT_EQ(MeasureLabelTable[0], "Ａ");
        ASSERT_TRUE(app.ExitInstance());
        // Japanese was forced by the missing module, so the undecided -1 is written rather than 0.
        EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", 9, app.IniPath), -1);
    }
    {
        Sandbox sb;  // an explicit choice stays stored
        CLumekApp app(sb.paths);
        ASSERT_TRUE(WriteFileBytes(app.IniPath, "[Option]\r\nSelect=1\r\n"));
        ASSERT_TRUE(app.InitInstance(1041));
        EXPECT_EQ(app.Language, 0);
        ASSERT_TRUE(app.ExitInstance());
        EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", 9, app.IniPath), 1);
    }
    {
        Sandbox sb;  // a damaged module counts as missing
        ASSERT_TRUE(WriteFileBytes(sb.prog(kEnglishModuleName), "PYRRMOD1\x05"));
        CLumekApp app(sb.paths);
        ASSERT_TRUE(app.InitInstance(1033));
        EXPECT_EQ(app.Language, 0);
        EXPECT_EQ(app.EnglishModule, nullptr);
    }
}

TEST(LumekApp, StringTablesComeFromTheModuleWithChecksAndCuts) {
    Sandbox sb;
    ResourceModule m;
    const std::string seventy(70, 'x');
    const std::string jp(70, 'z');
    m.Add(1, 6001, seventy);                 // cut to 63 characters
    m.Add(1, 6002, "点" + std::string(70, 'a'));
    m.Add(1, 6031, "%d h %d m %d s");        // compatible with the built-in format
    m.Add(1, 6032, "%s minutes %d");         // not compatible: the built-in text is used
    m.Add(1, 6033, "%n");                    // never a format
    m.Add(1, 6035, "%d min %d s");           // the fifth format, compatible
    m.Add(1, 6036, "%d%%, %d");              // the sixth format, not compatible: built-in "%d"
    m.Add(1, 6037, "Elapsed %d");            // the word for elapsed time is no format: kept
    m.Add(1, 5401, "Save it");
    // 6003 and everything else missing: built-in texts
    ASSERT_TRUE(WriteFileBytes(sb.prog(kEnglishModuleName), m.Serialize()));
    CLumekApp app(sb.paths);
    ASSERT_TRUE(app.InitInstance(1033));
    ASSERT_EQ(app.Language, 1);
    EXPECT_EQ(MeasureLabelTable[0], std::string(63, 'x'));
    EXPECT_EQ(MeasureLabelTable[1], "点" + std::string(62, 'a'));  // 63 characters, none split
    EXPECT_EQ(MeasureLabelTable[2], "Ｃ");
    // Compatible replacements are taken; incompatible or missing ones leave the built-in texts at
    // indexes 1, 2, 5 and 7.
    EXPECT_EQ(TimeFormatTable[0], "%d h %d m %d s");
    EXPECT_EQ(TimeFormatTable[1], "%d分%d秒");
    EXPECT_EQ(TimeFormatTable[2], "%d秒");
    EXPECT_EQ(TimeFormatTable[4], "%d min %d s");
    EXPECT_EQ(TimeFormatTable[5], "%d");
    EXPECT_EQ(TimeFormatTable[6], "Elapsed %d");
    EXPECT_EQ(TimeFormatTable[7], "経過時間,平均温度,最高温度,最低温度\r\n");
    EXPECT_EQ(LoadLangString(5401), "Save it");
    EXPECT_EQ(LoadLangString(5402).substr(0, 3), "BMP");  // missing id: built-in text
    // A language with no module makes LoadLangString return an empty string.
    app.Language = 5;  // no module for that
    EXPECT_EQ(LoadLangString(5401), "");
}

TEST(Language, FormatsCompatible) {
    const struct {
        const char* candidate;
        const char* reference;
        bool ok;
    } cases[] = {
        {"%d h %d m", "%d時間%d分", true}, {"%5d:%02d", "%d:%d", true}, {"100%% %d", "%d", true},
        {"%d", "%d:%d", false},           {"%s", "%d", false},         {"%*d", "%d", false},
        {"%1$d", "%d", false},            {"%n", "%n", false},         {"%", "", false},
        {"%ld", "%d", false},             {"plain", "", true},
    };
    // Conversions must match in number and type. Widths, zero flags and %% pass, while *,
    // positional arguments, length modifiers, %n and a lone % are refused; text with no
    // conversions matches an empty reference.
    for (const auto& c : cases) EXPECT_EQ(FormatsCompatible(c.candidate, c.reference), c.ok) << c.candidate;
}

TEST(ResourceModules, BuiltModulesCarryEveryBuiltinTextMenuAndLogo) {
    const ResourceModule& builtin = BuiltinResources();
    // More than 100 built-in entries, so the id loop below checks a real list.
    ASSERT_GT(builtin.size(), 100u);
    for (const char* name : {kEnglishModuleName, kChineseModuleName}) {
        SCOPED_TRACE(name);
        ResourceModule m;
        ASSERT_TRUE(m.LoadFile(std::string(PYR_MODULE_DIR) + name));
        // Every built-in string id below 10000 must also be present in each module.
        for (uint32_t id = 1; id < 10000; ++id) {
            if (builtin.String(id) == nullptr) continue;
            ASSERT_NE(m.String(id), nullptr) << id;
        }
        for (uint32_t id = 6031; id <= 6036; ++id)
            EXPECT_TRUE(FormatsCompatible(*m.String(id), *builtin.String(id))) << id;
        for (uint32_t id : {5508u, 5509u, 5510u, 5702u, 5703u, 5903u})
            EXPECT_TRUE(FormatsCompatible(*m.String(id), *builtin.String(id))) << id;
        // Menus 128 and 133 must list the same command ids in the same order as the built-in
        // menus.
        for (uint32_t menu : {128u, 133u}) {
            ASSERT_NE(m.Menu(menu), nullptr);
            const auto items = ParseMenu(*m.Menu(menu));
            const auto ref = ParseMenu(*builtin.Menu(menu));
            ASSERT_EQ(items.size(), ref.size());
            for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, ref[i].id);
        }
        for (uint32_t id : {kLogoLargeId, kLogoSmallId}) {
            ImageBuffer logo;
            const std::string& png = *m.Png(id);
            // Both logos must decode as PNG, with LoadPngMemory returning 1.
            EXPECT_EQ(LoadPngMemory(reinterpret_cast<const uint8_t*>(png.data()), png.size(), logo), 1);
        }
    }
    EXPECT_EQ(*builtin.String(5411), "内部温度が高くなっています\n一旦ご使用を中止し販売元にご連絡ください");
    EXPECT_EQ(*builtin.String(6026), "Ｚ");
}

TEST(ResourceModules, DialogControlTextsAreFoundByTheirWholeId) {
    ResourceModule m;
    // Lines of an id, a tab and a text; the last line may end without a newline.
    m.Add(4, 207, "10710\tlonger id\n1071\tColour\n12\tlast without a line end");
    EXPECT_EQ(m.DialogControlText(207, 1071), "Colour");
    EXPECT_EQ(m.DialogControlText(207, 10710), "longer id");
    EXPECT_EQ(m.DialogControlText(207, 12), "last without a line end");
    // Ids match only as whole numbers: 107 finds neither 1071 nor 10710, and another dialog finds
    // nothing.
    EXPECT_FALSE(m.DialogControlText(207, 107).has_value());
    EXPECT_FALSE(m.DialogControlText(208, 1071).has_value());
}

TEST(ResourceModules, MalformedBytesAreRefused) {
    ResourceModule good;
    good.Add(1, 5, "five");
    good.Add(3, 172, std::string("\x89PNG", 4));
    const std::string bytes = good.Serialize();
    ResourceModule m;
    // Loaded first, so the refusals below must also empty the module.
    ASSERT_TRUE(m.LoadBytes(bytes));
    EXPECT_EQ(*m.String(5), "five");
    EXPECT_EQ(m.String(6), nullptr);

    std::string badMagic = bytes;
    badMagic[0] = 'X';
    std::string hugeLength = bytes;
    hugeLength[12 + 8 + 3] = '\x7F';  // first entry's length
    std::string hugeCount = bytes;
    hugeCount[11] = '\x10';
    // Empty, cut inside the header, one byte short, one byte over, and the three edited copies.
    const std::string cases[] = {"", bytes.substr(0, 11), bytes.substr(0, bytes.size() - 1), bytes + "x",
                                 badMagic, hugeLength, hugeCount};
    for (const std::string& c : cases) {
        EXPECT_FALSE(m.LoadBytes(c));
        // Each refused load leaves the module empty rather than holding the earlier contents.
        EXPECT_EQ(m.size(), 0u);
    }
}

TEST(ResourceModules, MenuDescriptionsParse) {
    // Unknown kinds and an item whose id is not a number are dropped; an item's text keeps its tab
    // and accelerator.
    const auto items = ParseMenu("popup\t&File\nitem\t57600\t&New\tCtrl+N\nseparator\nbogus\nitem\tx\tbad\nend\n");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, MenuItem::Popup);
    EXPECT_EQ(items[0].text, "&File");
    EXPECT_EQ(items[1].id, 57600u);
    EXPECT_EQ(items[1].text, "&New\tCtrl+N");
    EXPECT_EQ(items[2].kind, MenuItem::Separator);
    EXPECT_EQ(items[3].kind, MenuItem::End);
}

// Only the field the call sets.
struct Shape {
    int IntervalMs = 0;
};

TEST(LumekApp, GetShapeSampleIntervalUsesTheChartDefaults) {
    Sandbox sb;
    CLumekApp app(sb.paths);
    Shape shape;
    app.ChartSettings.MinTime = 0;
    app.ChartSettings.MinTimeUnit = 1;
    // MinTime 0 with unit 1 gives 30000 ms and a return of 1; a null shape returns 0.
    EXPECT_EQ(app.GetShapeSampleInterval(&shape), 1);
    EXPECT_EQ(shape.IntervalMs, 30000);
    EXPECT_EQ(app.GetShapeSampleInterval(static_cast<Shape*>(nullptr)), 0);
}

} // namespace
