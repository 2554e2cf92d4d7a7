// The settings file of the external mail program that the alarm counter
// starts: "m.ini" in the data folder, section "mail". The program only edits
// it (the mail settings dialog); the mail program reads it itself. It holds
// the mail account's password, so the file is kept readable by the user only.
//
// Threading: plain functions over a path, callable from any thread; two
// writers of the same file at once are not expected.
#pragma once

#include <string>

// The file's name in the data folder, its section and the longest value kept
// (the reader's buffer holds 256 characters with the terminator).
inline constexpr const char* kMailSettingsFileName = "m.ini";
inline constexpr const char* kMailSection = "mail";
inline constexpr size_t kMailFieldChars = 256;

// The six keys, each the value of the key of the same name.
struct MailSettings {
    std::string username;
    std::string password;
    std::string host;  // the mail (SMTP) server
    std::string addr;  // the server's address with its port after a colon
    std::string from;
    std::string to;

    bool operator==(const MailSettings&) const = default;
};

// dataFolder (ending with '/') followed by "m.ini".
std::string MailSettingsPath(const std::string& dataFolder);

// Reads the six keys; a missing file or key keeps the field of defaults. At
// most kMailFieldChars - 1 characters each.
MailSettings LoadMailSettings(const std::string& path, const MailSettings& defaults = {});

// Writes the six keys, keeping every other line of the file. A new file is
// created with mode 0600; an existing one readable by others is first made
// readable by its owner only. False when nothing was written: the file could
// not be made private or written, or a value cannot be stored (a line break).
bool SaveMailSettings(const std::string& path, const MailSettings& settings);

// The quiet time after a mail, in seconds: never below 0.
int ClampMailWait(int seconds);
