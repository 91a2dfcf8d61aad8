#pragma once
// The settings: text values under one per-user registry key, and the Run entry that starts the
// program at logon. The registry itself is the Win32 layer's; everything decided about the
// values (order, trimming, defaults, ranges, the Run data) is decided here.
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::app {

// Under HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKeyPath = "Software\\Quernwick\\Tivolen2";
// The leading backslash makes the path absolute from the root key.
inline constexpr const char* kRunKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "Tivolen2";
// The argument that makes a logon start hide in the tray.
inline constexpr const char* kStartArgument = "/start";

// Value names, in the order LoadSettings reads them.
inline constexpr const char* kSaveToValue = "SAVETO";
inline constexpr const char* kJpgQualityValue = "JPGQUALITY";
inline constexpr const char* kSaveDirValue = "SAVEDIR";
inline constexpr const char* kHotKeyValue = "HOTKEY";
inline constexpr const char* kSoundValue = "SNDCHK";
inline constexpr const char* kMouseValue = "MOUSECHK";
inline constexpr const char* kAreaValue = "AREA";
inline constexpr const char* kExtKindValue = "EXTKIND";
// Read after the eight above: "1" makes the full-screen mode copy every monitor.
inline constexpr const char* kAllMonitorsValue = "ALLMONITORS";

// Sizes of the main window's lists; a stored index outside leaves the list without selection.
inline constexpr int kCaptureModeCount = 7;   // Combo_Area
inline constexpr int kOutputTargetCount = 7;  // Combo_SaveTo
inline constexpr int kJpegQualityCount = 5;   // Combo_JPGQUAL
inline constexpr int kNoSelection = -1;

// One string value of the settings key. Registry failures never escape: the application treats
// a failed read as an absent value and simply loses a failed write.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // ReadSetting: the value as text; empty when the key or value is missing, the value is not a
    // string, or on any other error. Opens the key without creating it.
    virtual std::string read(const std::string& name) = 0;
    // WriteSetting: creates the key and its parents when missing; errors are swallowed.
    virtual void write(const std::string& name, const std::string& value) = 0;
};

// The Run value kRunValueName under kRunKeyPath. All registry errors are swallowed.
class RunEntryStore {
public:
    virtual ~RunEntryStore() = default;
    // True when the value reads as a string of length 1 or more, whatever it holds.
    virtual bool query() = 0;
    // Writes the value with RunEntryData(exePath), creating the Run key if missing.
    virtual void add(const std::string& exePath) = 0;
    // Deletes the value (creating the Run key if missing, as the original did).
    virtual void remove() = 0;
};

// The Run value's data: "\"" + exePath + "\" /start".
std::string RunEntryData(std::string_view exePath);

// Strips every byte with code 32 (space) or lower from both ends.
std::string TrimControl(std::string_view text);

// The folder of the executable: everything before the last backslash, keeping the backslash
// only for a drive root ("C:\\tivolen.exe" -> "C:\\", "C:\\Tools\\t.exe" -> "C:\\Tools").
std::string ExeFolder(std::string_view exePath);

// A whole decimal number with one optional sign ("7", "+3", "-1", "007"); nullopt for anything
// else, including empty text and values that do not fit an int.
std::optional<int> ParseWholeNumber(std::string_view text);

// The main window's state that the settings feed: list selections (kNoSelection for none),
// check marks of menu items, and the two process-wide values. Members are named after the
// window's components so the handlers read like the menus they serve.
struct MainState {
    int Combo_Area = 0;     // capture mode 0..6
    int Combo_SaveTo = 0;   // output target 0..6
    int Combo_JPGQUAL = 2;  // JPEG quality entry 0..4 ("100" .. "60")
    bool Mouse_Capture = false;
    bool All_Monitors = false;  // full screen spans the whole virtual screen
    bool Snd_None = false;
    bool Snd_Before = false;
    bool Snd_After = false;
    bool Ext_Append = false;    // sequential names
    bool Ext_DateTime = false;  // date-and-time names
    bool Chk_Boot = false;      // run at logon
    int HotKeyChoice = 0;       // as loaded; later menu choices do not update it
    std::string SaveDir;
};

// Reads the eight values in order, then "ALLMONITORS" ("1" checks it, anything else not), trims them, applies
// defaults, and rewrites the Run entry with exePath when one exists. A value of SAVETO, JPGQUALITY, AREA or
// HOTKEY that is not a whole number counts as absent and takes the default. Setting list indices here does
// not run any change handler, so nothing is shown and nothing is written back.
MainState LoadSettings(SettingsStore& settings, RunEntryStore& runEntry, std::string_view exePath);

}  // namespace tivolen::app
