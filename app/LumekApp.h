// The application object: the single store of every persistent application
// setting and of the user-interface state several windows share. There is one
// instance for the run; windows and dialogs read and write its fields directly.
//
// This part is free of any window toolkit; the program's toolkit side (app/gui/)
// creates the main window after InitInstance and calls ExitInstance at the end.
#pragma once

#include "app/MainNotify.h"
#include "app/ResourceModule.h"
#include "app/Settings.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PixelOp.h"

#include <array>
#include <memory>
#include <string>

class CTemperatureBase;
class CToolOffset;
class ThermoTable;
struct ColorTableState;

// Window handles and child-window pointers of the toolkit side, opaque here.
using WindowHandle = void*;

// MeasureTool: the tool chosen in the toolbox.
enum MeasureTool : int {
    ToolNone = 0,
    ToolDot = 3,
    ToolCrossLine = 4,
    ToolRect = 5,
    ToolCircle = 6,
    ToolPolygon = 7,
    ToolTempCorrection = 8,
    ToolZoomIn = 9,
    ToolZoomOut = 10,
    ToolPan = 12,
    ToolTargetByClick = 20,
};

// The zoom of a picture view in percent: 1 to 6400; 0 (any value below 1
// asked for) fits the picture to the view.
inline constexpr int kZoomMin = 1;
inline constexpr int kZoomMax = 6400;
inline constexpr int kZoomFit = 0;
inline constexpr int kZoomDefault = 100;

// What the navigator shows; published by the active picture window.
struct ViewLink {
    WindowHandle Source = nullptr;
    int NavigatorShown = 0;
    int PreviewState = 0;   // 0 nothing yet, 1 published, -1 source closed
    int ZoomChanged = 0;
    int PlayControls = 0;   // 1 show, -1 hide, 0 nothing pending
    // The picture, replaced whole on the user-interface thread and never
    // changed in place: a reader keeps its own reference while it paints.
    std::shared_ptr<const ImageBuffer> Preview;
    PixRect Visible;
    int* Zoom = nullptr;
    int* FrameCount = nullptr;
    int* FramePos = nullptr;
    int* Speed = nullptr;

    // A picture window closes: when it is the source, everything it published
    // goes (the navigator reads PreviewState -1 as its source having closed).
    void Withdraw(const void* window) {
        if (!window || Source != window) return;
        Visible = PixRect{};
        PreviewState = -1;
        ZoomChanged = 0;
        Zoom = FrameCount = FramePos = Speed = nullptr;
        Preview.reset();
        Source = nullptr;
    }
};

// What the colour scale shows; published by the active live or playback window.
struct ColorBoxLink {
    ColorTableState* Range = nullptr;
    ThermoTable* Table = nullptr;
    CounterSettings* Counter = nullptr;
    int Palette = 0;  // 0 to 4
};

// The toolbox buttons 2000 to 2023: 0 disabled, 1 enabled, other values leave them.
constexpr int kToolButtonFirst = 2000;
constexpr int kToolButtonCount = 24;

// Start-up string tables: point labels and the words for minimum, maximum,
// average and peak hold (ids 6001 to 6030); elapsed-time formats, the word for
// elapsed time and the CSV header line (ids 6031 to 6038). At most 63
// characters each. They hold the built-in texts until InitInstance fills them
// from the chosen language.
constexpr size_t kTableEntryChars = 64;

// The logo pictures of resource type "Png": large and small.
constexpr uint32_t kLogoLargeId = 172;
constexpr uint32_t kLogoSmallId = 173;
extern std::array<std::string, 30> MeasureLabelTable;
extern std::array<std::string, 8> TimeFormatTable;

// Where the program looks for its folders; the defaults come from the system.
struct AppPaths {
    std::string programFolder;  // the program's folder, ending with '/'
    std::string appDataBase;    // the per-user application-data folder; empty: none
    std::string documentsBase;  // the user's documents folder; empty: none
    static AppPaths FromSystem();
};

class CLumekApp {
public:
    explicit CLumekApp(const AppPaths& paths = AppPaths::FromSystem());
    ~CLumekApp();
    CLumekApp(const CLumekApp&) = delete;
    CLumekApp& operator=(const CLumekApp&) = delete;

    // The steps of start-up that need no window: settings, language, string
    // tables, logos. systemLanguageId is the id the language rule falls back
    // on (default: the user's locale). True to run the program.
    bool InitInstance(int systemLanguageId = SystemLanguageIdForInit());
    // Writes the settings. True when there is nothing to tell the user; else
    // false, the reason written on standard error and, when report is given,
    // put there for a window to show: the write failed, or the settings file
    // was found unreadable or read-only and that was not told before.
    bool ExitInstance(std::string* report = nullptr);

    // How the settings file stood when the settings were read (or found when
    // they were to be written): a file that could not be read or is read-only
    // is never written by the settings of this run.
    enum class SettingsFileState { Usable, Unreadable, ReadOnly };
    SettingsFileState SettingsFile() const { return settingsFile_; }

    // Reads section "Option" into Select and the six blocks, then makes sure
    // of the picture, recording and "Set" folders. A settings file that exists
    // but cannot be read leaves the defaults and is kept as it is.
    void LoadSettings();
    // Writes Select and every key of the six blocks to section "Option",
    // keeping every other line of the file. False when nothing was written:
    // the file could not be written, or SettingsFile() is not Usable.
    bool SaveSettings();
    // Tells the user, once per run, that the settings of this run will not be
    // saved because the settings file could not be read or is read-only: the
    // text is written on standard error and answered for a window to show.
    // Empty when there is nothing (more) to tell.
    std::string ReportSettingsFileNotice();

    // The program's folder followed by a name.
    std::string GetModuleDirPath(const std::string& name) const { return ProgramFolder + name; }

    // Sets a new shape's sampling interval (its IntervalMs) from ChartSettings;
    // 0 for a null shape, else 1.
    template <class Shape>
    int GetShapeSampleInterval(Shape* shape) const {
        if (shape == nullptr) return 0;
        shape->IntervalMs = ShapeSampleIntervalMs(ChartSettings);
        return 1;
    }

    // The resource module of the active language (null for an unknown one).
    const ResourceModule* CurrentModule() const;
    // A string of the active language; a missing id falls back to the
    // built-in text; at most 1023 characters.
    std::string LoadString(uint32_t id) const;
    // The text of a dialog's control in the active language (built-in when
    // missing; empty when neither has it).
    std::string LoadDialogText(uint32_t dialogId, uint32_t controlId) const;
    // A menu description of the active language (built-in when missing).
    const std::string* LoadMenu(uint32_t id) const;

    static int SystemLanguageIdForInit();

    // Sends the main window's notification to the registered sink and answers
    // 1 (also when no sink is registered or the code is outside 1 to 28, which
    // do nothing).
    int SendMainNotify(int code, intptr_t argument = 0);
    // The main window (or a test double) registers itself; null withdraws.
    void SetMainNotifySink(MainNotifySink* sink) { notifySink_ = sink; }
    MainNotifySink* GetMainNotifySink() const { return notifySink_; }

    // ---- fields (public, used in place by the windows) ----
    WindowHandle MdiClientWnd = nullptr;
    int Language = 0;
    std::string IniPath;
    std::string DataFolder;       // ends with '/'
    std::string DocumentsFolder;  // ends with '/'
    std::string ProgramFolder;    // ends with '/'
    int CurrentTool = ToolNone;
    CTemperatureBase* ShapeBeingDrawn = nullptr;
    WindowHandle DrawingView = nullptr;
    int CameraButtonOn = 0;
    int Recording = 0;
    int TriggerMode = 0;
    int CursorTempMode = 0;
    CToolOffset* OffsetPanel = nullptr;
    int ToolButtonState[kToolButtonCount] = {};
    ::ViewLink ViewLink;
    ::ColorBoxLink ColorBoxLink;
    int Select = -1;
    const ResourceModule* ProgramModule = nullptr;
    const ResourceModule* EnglishModule = nullptr;
    const ResourceModule* ChineseModule = nullptr;
    ::CaptureSettings CaptureSettings;
    ::CounterSettings CounterSettings;
    ::ImageSaveSettings ImageSaveSettings;
    ::RecSettings RecSettings;
    ::MeasureSettings MeasureSettings;
    ::ChartSettings ChartSettings;
    float Emissivity = 1.0f;
    int LogoMode = 2;
    // Logos of the active language ("Png" 172 and 173); empty when none loads.
    ImageBuffer LogoLarge;
    ImageBuffer LogoSmall;
    // The logo of the band at the bottom of the picture windows by LogoMode
    // (0 large, 1 small); null for no band (mode 2, or a logo that did not load).
    const ImageBuffer* BandLogo() const;
    // Menu 133 of the active language, shared by every child window.
    const std::string* SharedMenu = nullptr;

private:
    void SettleFolders(const AppPaths& paths);
    void MigrateOldSettings();
    void CopyMailProgram();
    void LoadLanguageModules();
    void FillStringTables();
    void LoadLogos();

    // A text for the user: the message, then the settings file's path.
    std::string SettingsReport(uint32_t messageId) const;

    SettingsFileState settingsFile_ = SettingsFileState::Usable;
    bool settingsNoticeGiven_ = false;
    MainNotifySink* notifySink_ = nullptr;
    std::unique_ptr<ResourceModule> englishModule_;
    std::unique_ptr<ResourceModule> chineseModule_;
    // Folder settings replaced for this run because they could not be made;
    // they are written back as they were.
    std::string storedAutoDir_;
    std::string storedRecDir_;
};

// The one application object of the run (null before it is constructed).
CLumekApp* TheApp();

// Every user text: string id from the module of the active language (the
// built-in text when no application object exists yet).
std::string LoadLangString(uint32_t id);

// File names used by start-up.
inline constexpr const char* kSettingsFileName = "Pyravelle.ini";
inline constexpr const char* kMailProgramName = "m.exe";
inline constexpr const char* kEnglishModuleName = "PyravelleEng.res";
inline constexpr const char* kChineseModuleName = "PyravelleCh.res";
// The names the language modules' resources are registered under (ByteSource).
inline constexpr const char* kEnglishResourceModule = "PyravelleEng";
inline constexpr const char* kChineseResourceModule = "PyravelleCh";

// Creates a folder with its missing parents; true when it exists at the end.
bool MakeSureFolder(const std::string& path);
// Copies a file, never overwriting; a partial copy is removed. True on success.
bool CopyFileNoOverwrite(const std::string& from, const std::string& to);
