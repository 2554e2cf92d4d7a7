/*
 * Reads, writes and checks the area CSV export choices in one section of the settings file. One
 * table pairs each integer key with its member pointer, so the reader and the writer walk the same
 * keys in the same order. The delimiter is handled beside that table. The check and its message
 * lookup are separate, so a caller can test choices and then show the matching text.
 */
#include "app/SaveCsvSettings.h"

#include "app/LumekApp.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Text.h"

#include <utility>
#include <vector>

namespace {

// Message ids of the refusals.
constexpr uint32_t kMsgEmptyDelimiter = 5811;
constexpr uint32_t kMsgEmptyArea = 5812;
constexpr uint32_t kMsgColumnLimit = 5813;
constexpr uint32_t kMsgRowLimit = 5814;
constexpr uint32_t kMsgOutsideFrame = 5816;

// Pairs a key name with the member it stores, so a loop reaches any field through s.*field.
struct IntKey {
    const char* key;
    int SaveCsvSettings::*field;
};

constexpr IntKey kIntKeys[] = {
    {"ImageSize.left", &SaveCsvSettings::Left},     {"ImageSize.top", &SaveCsvSettings::Top},
    {"ImageSize.right", &SaveCsvSettings::Right},   {"ImageSize.bottom", &SaveCsvSettings::Bottom},
    {"MaxFlg.cx", &SaveCsvSettings::MaxFlgX},       {"MaxFlg.cy", &SaveCsvSettings::MaxFlgY},
    {"MaxSize.cx", &SaveCsvSettings::MaxSizeX},     {"MaxSize.cy", &SaveCsvSettings::MaxSizeY},
    {"Number.cx", &SaveCsvSettings::NumberX},       {"Number.cy", &SaveCsvSettings::NumberY},
};
constexpr const char* kDelimiterKey = "Delimiter";

}  // namespace

void ReadSaveCsvSettings(const std::string& iniPath, SaveCsvSettings& s) {
    pyr::IniFile ini;
    ini.Load(iniPath);
    // Each key defaults to the field's current value, so a missing key or file keeps the caller's
    // value.
    for (const IntKey& k : kIntKeys) s.*k.field = ini.GetInt(kSaveCsvSection, k.key, s.*k.field);
    const std::string d = ini.GetString(kSaveCsvSection, kDelimiterKey, s.Delimiter);
    // The delimiter is cut to kCsvDelimiterChars UTF-8 characters both here and on writing.
    s.Delimiter = std::string(pyr::CutUtf8Chars(d, kCsvDelimiterChars));
}

bool WriteSaveCsvSettings(const std::string& iniPath, const SaveCsvSettings& s) {
    pyr::IniFile ini;
    // Loading first keeps the file's other sections when it is saved back.
    ini.Load(iniPath);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const IntKey& k : kIntKeys) entries.emplace_back(k.key, pyr::FormatC("%d", s.*k.field));
    entries.emplace_back(kDelimiterKey, std::string(pyr::CutUtf8Chars(s.Delimiter, kCsvDelimiterChars)));
    // Short-circuit: nothing is saved when the section could not be set.
    return ini.SetStrings(kSaveCsvSection, entries) && ini.Save(iniPath);
}

SaveCsvProblem CheckSaveCsvSettings(const SaveCsvSettings& s) {
    if (s.Delimiter.empty()) return SaveCsvProblem::EmptyDelimiter;
    if (s.Right <= s.Left || s.Bottom <= s.Top) return SaveCsvProblem::EmptyArea;
    // A limit must leave at least one data column (row) beside the numbers,
    // or the split would never advance.
    if (s.MaxFlgX && int64_t(s.MaxSizeX) <= (s.NumberY ? 1 : 0)) return SaveCsvProblem::ColumnLimit;
    // With NumberX on, one row holds only the number row: MaxFlgY 1, NumberX 1 and MaxSizeY 1 give
    // RowLimit, while MaxSizeY 2 passes.
    if (s.MaxFlgY && int64_t(s.MaxSizeY) <= (s.NumberX ? 1 : 0)) return SaveCsvProblem::RowLimit;
    return SaveCsvProblem::None;
}

std::string SaveCsvProblemText(SaveCsvProblem problem) {
    switch (problem) {
    case SaveCsvProblem::None: return {};
    case SaveCsvProblem::EmptyDelimiter: return LoadLangString(kMsgEmptyDelimiter);
    case SaveCsvProblem::EmptyArea: return LoadLangString(kMsgEmptyArea);
    case SaveCsvProblem::ColumnLimit: return LoadLangString(kMsgColumnLimit);
    case SaveCsvProblem::RowLimit: return LoadLangString(kMsgRowLimit);
    case SaveCsvProblem::OutsideFrame: return LoadLangString(kMsgOutsideFrame);
    }
    // Reached only for a value outside the enumerators.
    return {};
}
