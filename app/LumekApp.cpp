/*
 * Implements the application object. Construction settles the data, documents and program folders,
 * moves an older settings file into place and copies the mail program. InitInstance then reads the
 * settings, picks the language and its resource module, fills the string tables, and loads the
 * logos and the shared menu. ExitInstance writes the settings back unless the file was found
 * unreadable or read-only. Text lookups go through CurrentModule and fall back to the built-in
 * resources. A global pointer to the first instance backs TheApp and LoadLangString.
 */
#include "app/LumekApp.h"

#include "app/Language.h"
#include "imaging/ByteSource.h"
#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/Number.h"
#include "platform/PathText.h"
#include "platform/Text.h"

#include <cerrno>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the first constructed instance and cleared only by that instance's destructor.
CLumekApp* g_app = nullptr;

constexpr uint32_t kMeasureLabelFirstId = 6001;
constexpr uint32_t kTimeFormatFirstId = 6031;
constexpr size_t kLangStringChars = 1024;
constexpr const char* kOptionSection = "Option";
constexpr uint32_t kSharedMenuId = 133;
// Messages about the settings file.
constexpr uint32_t kSettingsNotSavedMessage = 101;
constexpr uint32_t kSettingsUnreadableMessage = 102;
constexpr uint32_t kSettingsReadOnlyMessage = 103;

// A missing id gives an empty string; a text that is too long is cut to 1023 UTF-8 characters.
std::string BuiltinString(uint32_t id) {
    const std::string* s = BuiltinResources().String(id);
    return s ? std::string(pyr::CutUtf8Chars(*s, kLangStringChars - 1)) : std::string();
}

// Table entries are cut to at most 63 characters.
std::string TableEntry(const std::string& text) {
    return std::string(pyr::CutUtf8Chars(text, kTableEntryChars - 1));
}

template <size_t N>
std::array<std::string, N> BuiltinTable(uint32_t firstId) {
    std::array<std::string, N> t;
    for (size_t i = 0; i < N; ++i) t[i] = TableEntry(BuiltinString(firstId + static_cast<uint32_t>(i)));
    return t;
}

// A base folder path with exactly one trailing '/', or empty.
std::string Base(std::string path) {
    // An empty path stays empty, so callers can tell that there is no base instead of getting "/".
    if (path.empty()) return path;
    return pyr::WithTrailingSlash(std::move(path));
}

// The folder above "Quorin/Pyravelle/" of a platform folder path.
std::string StripProgramSubfolder(const std::string& folder) {
    const std::string tail = "Quorin/Pyravelle/";
    // For example, "/home/u/.local/share/Quorin/Pyravelle/" gives "/home/u/.local/share/"; a path
    // without that ending gives empty, meaning no base.
    if (folder.size() >= tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
        return folder.substr(0, folder.size() - tail.size());
    return std::string();
}

bool FileExists(const std::string& path) {
    struct stat st;
    // Only a regular file counts; a directory with that name gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Built during static initialisation from the built-in texts; FillStringTables later replaces them
// with the chosen language's texts.
std::array<std::string, 30> MeasureLabelTable = BuiltinTable<30>(kMeasureLabelFirstId);
std::array<std::string, 8> TimeFormatTable = BuiltinTable<8>(kTimeFormatFirstId);

bool MakeSureFolder(const std::string& path) {
    // An empty path is rejected before CreateDirectoryPath is called.
    return !path.empty() && CreateDirectoryPath(path) == 1;
}

namespace {

// Makes a module's pictures reachable through the resource registry, so the
// picture and byte-source readers find them by module name.
void RegisterPictures(const ResourceModule& module, std::string_view name) {
    // Every id from module.Ids(3) is registered under type "Png" and the module's name; the id
    // must have a picture, since Png(id) is dereferenced.
    for (uint32_t id : module.Ids(3)) RegisterResourceCopy(name, "Png", std::to_string(id), *module.Png(id));
}

} // namespace

bool CopyFileNoOverwrite(const std::string& from, const std::string& to) {
    const int in = pyr::OpenFileRead(from);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    // O_EXCL makes the open fail when the target already exists, so nothing is overwritten; the
    // new file takes the source's permission bits.
    const int out = pyr::OpenFileWrite(to, O_EXCL, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = pyr::RetryOnInterrupt([&] { return ::read(in, buf, sizeof buf); });
        // A read error ends the copy as failed; a read of 0 bytes is end of file.
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        if (!pyr::WriteFull(out, buf, static_cast<size_t>(n))) { ok = false; break; }
    }
    // The close result is checked because a write error can surface only at close.
    if (::close(out) != 0) ok = false;
    ::close(in);
    // This is reached only after this call created the target with O_EXCL, so only its own partial
    // copy is removed.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

AppPaths AppPaths::FromSystem() {
    AppPaths p;
    p.programFolder = pyr::ProgramFolder();
    p.appDataBase = StripProgramSubfolder(pyr::UserDataFolder());
    p.documentsBase = StripProgramSubfolder(pyr::DocumentsFolder());
    return p;
}

CLumekApp* TheApp() { return g_app; }

std::string LoadLangString(uint32_t id) {
    return g_app ? g_app->LoadString(id) : BuiltinString(id);
}

int CLumekApp::SystemLanguageIdForInit() { return SystemLanguageId(); }

CLumekApp::CLumekApp(const AppPaths& paths) {
    if (g_app == nullptr) g_app = this;
    ProgramFolder = Base(paths.programFolder);
    // 1. Defaults that depend on the folders or the clock.
    CounterSettings.szWave = ProgramFolder + "Alert.wav";
    pyr::SystemTime now = pyr::LocalTimeNow();
    // Zeroing the seconds and milliseconds puts the default recording start on a whole minute.
    now.second = 0;
    now.milliseconds = 0;
    RecSettings.RecStartClock = now;
    // 2, 3. Folders; 4. an older settings file; 5. the mail program.
    SettleFolders(paths);
    ImageSaveSettings.AutoszDir = DocumentsFolder + "Image";
    RecSettings.szDir = DocumentsFolder + "Image";
    MigrateOldSettings();
    CopyMailProgram();
    // Language starts at 0, so LoadString serves the built-in texts even before InitInstance.
    ProgramModule = &BuiltinResources();
}

CLumekApp::~CLumekApp() {
    if (g_app == this) g_app = nullptr;
}

void CLumekApp::SettleFolders(const AppPaths& paths) {
    const std::string data = Base(paths.appDataBase);
    // Both levels are created in turn; if either fails, or there is no base, data and settings
    // live in the program folder.
    if (!data.empty() && MakeSureFolder(data + "Quorin") && MakeSureFolder(data + "Quorin/Pyravelle/")) {
        DataFolder = data + "Quorin/Pyravelle/";
        IniPath = DataFolder + kSettingsFileName;
    } else {
        DataFolder = ProgramFolder;
        IniPath = ProgramFolder + kSettingsFileName;
    }
    const std::string docs = Base(paths.documentsBase);
    if (!docs.empty() && MakeSureFolder(docs + "Quorin") && MakeSureFolder(docs + "Quorin/Pyravelle/"))
        DocumentsFolder = docs + "Quorin/Pyravelle/";
    else
        DocumentsFolder = ProgramFolder;
}

void CLumekApp::MigrateOldSettings() {
    const std::string old = ProgramFolder + kSettingsFileName;
    // Nothing is migrated when the settings already live in the program folder, when a new file
    // exists, or when there is no old file.
    if (old == IniPath || FileExists(IniPath) || !FileExists(old)) return;
    // The old file is deleted only after a complete copy.
    if (CopyFileNoOverwrite(old, IniPath)) ::unlink(old.c_str());
}

void CLumekApp::CopyMailProgram() {
    const std::string from = ProgramFolder + kMailProgramName;
    const std::string to = DataFolder + kMailProgramName;
    if (from != to) CopyFileNoOverwrite(from, to);  // failure ignored; never overwrites
}

void CLumekApp::LoadSettings() {
    // 1. A missing folder key yields the documents folder's "Image".
    const std::string image = DocumentsFolder + "Image";
    ImageSaveSettings.AutoszDir = image;
    RecSettings.szDir = image;
    storedAutoDir_.clear();
    storedRecDir_.clear();

    // 2. Select and every key of the six blocks.
    pyr::IniFile ini;
    ini.Load(IniPath);
    // Unreadable is checked first, so a file that is both unreadable and read-only reports
    // Unreadable.
    settingsFile_ = ini.loadState() == pyr::IniFile::LoadState::Unreadable ? SettingsFileState::Unreadable
                    : pyr::IsReadOnlyFile(IniPath)                          ? SettingsFileState::ReadOnly
                                                                            : SettingsFileState::Usable;
    settingsNoticeGiven_ = false;
    Select = ini.GetInt(kOptionSection, "Select", Select);
    // An out-of-range choice becomes -1, which lets the system language decide.
    if (Select < -1 || Select > 2) Select = -1;
    // The blocks are copied in, filled from the file, and copied back.
    SettingsBlocks blocks{CaptureSettings, CounterSettings, ImageSaveSettings,
                          RecSettings,     MeasureSettings, ChartSettings};
    ReadSettingsBlocks(ini, kOptionSection, blocks);
    CaptureSettings = blocks.Capture;
    CounterSettings = blocks.Counter;
    ImageSaveSettings = blocks.ImageSave;
    RecSettings = blocks.Rec;
    MeasureSettings = blocks.Measure;
    ChartSettings = blocks.Chart;

    // 3, 4. The picture and recording folders; one that cannot be made is
    // replaced for this run but kept in the file (it may be a drive that is
    // only missing for now).
    if (!MakeSureFolder(ImageSaveSettings.AutoszDir)) {
        storedAutoDir_ = ImageSaveSettings.AutoszDir;
        ImageSaveSettings.AutoszDir = image;
        MakeSureFolder(image);
    }
    if (!MakeSureFolder(RecSettings.szDir)) {
        storedRecDir_ = RecSettings.szDir;
        RecSettings.szDir = image;
        MakeSureFolder(image);
    }
    // 5. The window settings folder.
    MakeSureFolder(DataFolder + "Set");
}

bool CLumekApp::SaveSettings() {
    // A file that could not be read holds settings this run never saw; a
    // read-only one is the user's choice. Neither is written.
    if (settingsFile_ != SettingsFileState::Usable) return false;
    pyr::IniFile ini;
    ini.Load(IniPath);
    // The file is loaded again and checked again, since it may have changed since LoadSettings;
    // the recorded state is updated so a later notice can report it.
    if (ini.loadState() == pyr::IniFile::LoadState::Unreadable) {
        settingsFile_ = SettingsFileState::Unreadable;
        return false;
    }
    if (pyr::IsReadOnlyFile(IniPath)) {
        settingsFile_ = SettingsFileState::ReadOnly;
        return false;
    }
    SettingsBlocks blocks{CaptureSettings, CounterSettings, ImageSaveSettings,
                          RecSettings,     MeasureSettings, ChartSettings};
    const std::string image = DocumentsFolder + "Image";
    // The stored folder is restored only while the run still uses the fallback; a folder the user
    // chose during the run is saved instead.
    if (!storedAutoDir_.empty() && blocks.ImageSave.AutoszDir == image) blocks.ImageSave.AutoszDir = storedAutoDir_;
    if (!storedRecDir_.empty() && blocks.Rec.szDir == image) blocks.Rec.szDir = storedRecDir_;
    bool ok = ini.SetString(kOptionSection, "Select", pyr::FormatC("%d", Select));
    // The blocks are written even if Select failed to write, and both results are combined.
    ok = WriteSettingsBlocks(ini, kOptionSection, blocks) && ok;
    // The file is saved even when a key failed, and false is returned in that case.
    return ini.Save(IniPath) && ok;
}

void CLumekApp::LoadLanguageModules() {
    // When a module does not load, its pointer is reset and its public pointer stays null, so
    // CurrentModule gives null for that language.
    englishModule_ = std::make_unique<ResourceModule>();
    if (englishModule_->LoadFile(GetModuleDirPath(kEnglishModuleName))) {
        EnglishModule = englishModule_.get();
        RegisterPictures(*EnglishModule, kEnglishResourceModule);
    } else
        englishModule_.reset();
    chineseModule_ = std::make_unique<ResourceModule>();
    if (chineseModule_->LoadFile(GetModuleDirPath(kChineseModuleName))) {
        ChineseModule = chineseModule_.get();
        RegisterPictures(*ChineseModule, kChineseResourceModule);
    } else
        chineseModule_.reset();
}

const ResourceModule* CLumekApp::CurrentModule() const {
    switch (Language) {
    case kLanguageJapanese: return ProgramModule;
    case kLanguageEnglish: return EnglishModule;
    case kLanguageChinese: return ChineseModule;
    default: return nullptr;
    }
}

std::string CLumekApp::LoadString(uint32_t id) const {
    const ResourceModule* m = CurrentModule();
    // Unlike LoadDialogText and LoadMenu, a null module gives empty text, not the built-in text.
    if (m == nullptr) return std::string();
    if (const std::string* s = m->String(id)) return std::string(pyr::CutUtf8Chars(*s, kLangStringChars - 1));
    return BuiltinString(id);
}

std::string CLumekApp::LoadDialogText(uint32_t dialogId, uint32_t controlId) const {
    const ResourceModule* m = CurrentModule();
    // A null module or a missing text falls back to the built-in dialog text.
    std::optional<std::string> text = m ? m->DialogControlText(dialogId, controlId) : std::nullopt;
    if (!text) text = BuiltinResources().DialogControlText(dialogId, controlId);
    return text.value_or(std::string());
}

const std::string* CLumekApp::LoadMenu(uint32_t id) const {
    const ResourceModule* m = CurrentModule();
    const std::string* menu = m ? m->Menu(id) : nullptr;
    return menu ? menu : BuiltinResources().Menu(id);
}

void CLumekApp::FillStringTables() {
    // Labels are not format-checked; only the time formats are.
    for (size_t i = 0; i < MeasureLabelTable.size(); ++i)
        MeasureLabelTable[i] = TableEntry(LoadString(kMeasureLabelFirstId + static_cast<uint32_t>(i)));
    for (size_t i = 0; i < TimeFormatTable.size(); ++i) {
        const uint32_t id = kTimeFormatFirstId + static_cast<uint32_t>(i);
        std::string text = TableEntry(LoadString(id));
        // Entries 0 to 5 serve as formats: a translation must take the same
        // arguments as the built-in text.
        if (i < 6) {
            const std::string builtin = TableEntry(BuiltinString(id));
            // For example, a translation "%s min" for a built-in "%d:%02d" has different
            // conversions, so the built-in text is used.
            if (!FormatsCompatible(text, builtin)) text = builtin;
        }
        TimeFormatTable[i] = text;
    }
}

void CLumekApp::LoadLogos() {
    auto load = [&](uint32_t id, ImageBuffer& into) {
        auto decode = [&](const std::string* png) {
            return png != nullptr &&
                   LoadPngMemory(reinterpret_cast<const uint8_t*>(png->data()), png->size(), into) == 1;
        };
        const ResourceModule* m = CurrentModule();
        // A module without a usable logo shows the built-in one.
        if (!decode(m ? m->Png(id) : nullptr) && !decode(BuiltinResources().Png(id))) into.Free();
    };
    load(kLogoLargeId, LogoLarge);
    load(kLogoSmallId, LogoSmall);
}

const ImageBuffer* CLumekApp::BandLogo() const {
    // Any LogoMode other than 0 or 1, including the default 2, gives no band.
    const ImageBuffer* logo = LogoMode == 0 ? &LogoLarge : LogoMode == 1 ? &LogoSmall : nullptr;
    return logo && !logo->IsEmpty() ? logo : nullptr;
}

bool CLumekApp::InitInstance(int systemLanguageId) {
    // Common controls, OLE and control containment have no counterpart here.
    LoadSettings();
    Language = Select;
    ProgramModule = &BuiltinResources();
    // The program's own pictures are registered under the module name "", the same name the colour
    // tables use.
    RegisterPictures(*ProgramModule, "");
    LoadLanguageModules();
    // The stored choice is kept so a fallback below can restore -1 and leave the file unchanged.
    const int stored = Select;
    if (Language == -1) {
        Language = DecideLanguage(-1, systemLanguageId);
        // A language taken from the system is put into Select so that it is saved.
        Select = Language;
    }
    // A language whose module is missing runs on the program's own texts;
    // the choice taken from the system is then not saved.
    if ((Language == kLanguageEnglish && EnglishModule == nullptr) ||
        (Language == kLanguageChinese && ChineseModule == nullptr)) {
        Language = kLanguageJapanese;
        // For example, Select -1 with system id 1028 picks Chinese; without the Chinese module the
        // run uses Japanese and Select returns to -1, so the next run decides again.
        Select = stored;
    }
    // The tables are filled only once the language is final, so they match CurrentModule.
    FillStringTables();
    // Mode 2 means BandLogo returns null until a window changes LogoMode.
    LogoMode = 2;
    LoadLogos();
    // The menu is loaded after the language is settled and is shared by every child window.
    SharedMenu = LoadMenu(kSharedMenuId);
    return true;
}

std::string CLumekApp::SettingsReport(uint32_t messageId) const {
    const std::string message = LoadString(messageId);
    // The report always goes to standard error, even when the caller also shows it.
    std::fprintf(stderr, "Pyravelle: %s: %s\n", message.c_str(), IniPath.c_str());
    return message + "\n" + IniPath;
}

std::string CLumekApp::ReportSettingsFileNotice() {
    // A Usable file, or a notice already given, gives empty text.
    if (settingsNoticeGiven_ || settingsFile_ == SettingsFileState::Usable) return std::string();
    settingsNoticeGiven_ = true;
    return SettingsReport(settingsFile_ == SettingsFileState::Unreadable ? kSettingsUnreadableMessage
                                                                         : kSettingsReadOnlyMessage);
}

bool CLumekApp::ExitInstance(std::string* report) {
    if (SaveSettings()) return true;
    // With a Usable file, a false save means the write failed; otherwise the once-per-run notice
    // is used, which may be empty if already given.
    const std::string text = settingsFile_ == SettingsFileState::Usable ? SettingsReport(kSettingsNotSavedMessage)
                                                                        : ReportSettingsFileNotice();
    if (text.empty()) return true;  // told when the settings were read
    if (report != nullptr) *report = text;
    return false;
}

int CLumekApp::SendMainNotify(int code, intptr_t argument) {
    // Codes outside the range, and calls with no sink, are dropped without notice; the answer is 1
    // either way.
    if (notifySink_ != nullptr && code >= kFirstMainNotifyCode && code <= kLastMainNotifyCode)
        notifySink_->OnMainNotify(code, argument);
    return 1;
}
