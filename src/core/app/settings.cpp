#include "core/app/settings.h"

#include <charconv>
#include <iterator>

namespace tivolen::app {

namespace {

struct ValueDefault {
    const char* name;
    const char* fallback;  // nullptr: computed (the save folder)
};

// Read in exactly this order; the defaults apply to values that are empty after trimming.
constexpr ValueDefault kValues[] = {
    {kSaveToValue, "0"}, {kJpgQualityValue, "2"}, {kSaveDirValue, nullptr}, {kHotKeyValue, "0"},
    {kSoundValue, "1"},  {kMouseValue, "0"},      {kAreaValue, "0"},        {kExtKindValue, "0"},
};

// A number the user (or another program) mangled by hand is treated like a missing value, so
// start-up carries on with the default instead of stopping half-way.
int NumberOrDefault(const std::string& text, const char* fallback) {
    if (auto n = ParseWholeNumber(text)) return *n;
    return *ParseWholeNumber(fallback);
}

int IndexInList(int index, int count) {
    return index >= 0 && index < count ? index : kNoSelection;
}

}  // namespace

std::string RunEntryData(std::string_view exePath) {
    std::string data = "\"";
    data += exePath;
    data += "\" ";
    data += kStartArgument;
    return data;
}

std::string TrimControl(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string ExeFolder(std::string_view exePath) {
    const std::size_t cut = exePath.find_last_of("\\:");
    if (cut == std::string_view::npos) return {};
    // "C:\\x.exe" keeps its backslash: "C:" alone would mean the drive's current folder.
    if (exePath[cut] == '\\' && cut > 0 && exePath[cut - 1] != ':')
        return std::string(exePath.substr(0, cut));
    return std::string(exePath.substr(0, cut + 1));
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    // from_chars takes a '-' but no '+'; after a '+' only digits may follow, so "+-1" is no number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

MainState LoadSettings(SettingsStore& settings, RunEntryStore& runEntry, std::string_view exePath) {
    std::string text[std::size(kValues)];
    for (std::size_t i = 0; i < std::size(kValues); ++i) {
        text[i] = TrimControl(settings.read(kValues[i].name));
        if (text[i].empty()) text[i] = kValues[i].fallback ? kValues[i].fallback : ExeFolder(exePath);
    }
    const std::string& saveTo = text[0];
    const std::string& jpgQuality = text[1];
    const std::string& saveDir = text[2];
    const std::string& hotKey = text[3];
    const std::string& sound = text[4];
    const std::string& mouse = text[5];
    const std::string& area = text[6];
    const std::string& extKind = text[7];

    MainState s;
    s.Combo_SaveTo = IndexInList(NumberOrDefault(saveTo, kValues[0].fallback), kOutputTargetCount);
    s.Combo_JPGQUAL = IndexInList(NumberOrDefault(jpgQuality, kValues[1].fallback), kJpegQualityCount);
    s.Combo_Area = IndexInList(NumberOrDefault(area, kValues[6].fallback), kCaptureModeCount);
    s.SaveDir = saveDir;
    s.HotKeyChoice = NumberOrDefault(hotKey, kValues[3].fallback);

    // The entry is rewritten at every start so that a moved executable still starts at logon.
    s.Chk_Boot = runEntry.query();
    if (s.Chk_Boot) {
        runEntry.remove();
        runEntry.add(std::string(exePath));
    }

    s.Mouse_Capture = mouse == "1";
    s.Snd_None = sound == "0";
    s.Snd_Before = sound == "1";
    s.Snd_After = sound == "2";
    s.Ext_Append = extKind == "0";
    s.Ext_DateTime = extKind == "1";

    // A later addition, read after the original eight so their order stays as it was.
    s.All_Monitors = TrimControl(settings.read(kAllMonitorsValue)) == "1";
    return s;
}

}  // namespace tivolen::app
