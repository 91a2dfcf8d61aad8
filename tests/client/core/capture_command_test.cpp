/*
 * Drives CaptureCommand through whole captures against a fake desktop and compares the exact order
 * of the steps it asked for. FakeDesktop plays the nine basic collaborators and appends their
 * calls to one log, while its knobs choose sizes, times, existing files and the step that throws.
 * State builds the window settings, and Delivery gives the log entries a target should produce,
 * which tests splice between grab and release. Later sections add fakes for the mode views, the
 * frozen-screen selection and the editor; the last two write into the same log, so order across
 * collaborators stays visible. A desktop must outlive the command that uses it.
 */
#include "core/capture/capture_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/failure.h"

using namespace tivolen;
using namespace tivolen::capture;

namespace {

// Handles print as #1, #2 and so on, so a log entry shows which image a step worked on.
std::string Str(ImageHandle h) {
    return "#" + std::to_string(static_cast<std::uintptr_t>(h));
}

// The whole desktop as seen by the command: every collaborator writes what it was asked to do
// into one log, so a test reads the capture's steps in the order they happened.
struct FakeDesktop : CaptureSound,
                     Grabber,
                     CapturedImages,
                     ImageWriters,
                     Clipboard,
                     Printer,
                     UploadWindow,
                     ColorPanel,
                     OutputFiles {
    // Tests compare this with literal lists and sometimes by index, so a new entry in any
    // operation shifts the positions they read.
    std::vector<std::string> log;

    // knobs
    bool soundFails = false;
    std::string failAt;  // a log entry prefix whose operation throws
    // Reported for whatever handle is asked about, so a test changes the size of a grabbed image,
    // a cut piece or a handed-in image here, before the command measures it.
    Size grabbedSize{100, 50};
    PrinterResolution dpi{600, 600};
    int screenPpi = 96;
    std::string color = "0A0B0C";
    // Date-and-time names come from this value: 14:05:09 is 50709 seconds after midnight, and the
    // last digit of 734 ms is 4, which gives 20240115-507094.
    output::LocalTime time{2024, 1, 15, 14, 5, 9, 734};
    std::set<std::string> files;             // existing files in the save folder
    std::set<std::string> snatchedByOthers;  // created by another process just before we try

    // images
    std::uintptr_t nextImage = 1;
    // Handles created and not yet released. A test that finds this empty at the end knows the
    // command gave back what it created, on success and on failure alike.
    std::set<std::uintptr_t> liveImages;

    // The entry is logged before the throw, so a failing step still shows in the log as its
    // attempt. The match is by prefix: "clipboard" stops both the image and the text copy, while
    // "upload show" leaves the path and the timer working. An empty failAt stops nothing.
    void Step(const std::string& entry) {
        log.push_back(entry);
        if (!failAt.empty() && entry.rfind(failAt, 0) == 0) throw Error("failure at " + entry);
    }

    // Logs directly instead of through Step, so failAt can't reach it and sound failures have
    // their own switch. The entry is written even when the sound fails.
    void playCaptureSound() override {
        log.push_back("sound");
        if (soundFails) throw Error("no sound device");
    }
    // Full screen with both flags set logs "grab 0 cursor all #2"; with neither it is "grab 0 #1".
    // The handle stays last, whichever flags are present.
    void grabScreen(int mode, bool withCursor, bool allMonitors, ImageHandle image) override {
        Step("grab " + std::to_string(mode) + (withCursor ? " cursor " : " ") + (allMonitors ? "all " : "") +
             Str(image));
    }
    // The number is taken before Step and the handle counted as live after it. A creation that
    // throws therefore leaves nothing to release, but uses up its number, and the next image is
    // #2.
    ImageHandle createImage() override {
        const std::uintptr_t id = nextImage++;
        Step("create " + Str(static_cast<ImageHandle>(id)));
        liveImages.insert(id);
        return static_cast<ImageHandle>(id);
    }
    // This is noexcept, so it must not go through Step: a throw here would end the whole test
    // program. An unknown or repeated handle is reported as a test failure instead.
    void releaseImage(ImageHandle image) noexcept override {
        log.push_back("release " + Str(image));
        EXPECT_EQ(liveImages.erase(static_cast<std::uintptr_t>(image)), 1u) << "released twice or never made";
    }
    Size imageSize(ImageHandle) override { return grabbedSize; }
    void savePng(ImageHandle image, const std::string& path) override {
        Step("png " + Str(image) + " " + path);
    }
    void saveBmp(ImageHandle image, const std::string& path) override {
        Step("bmp " + Str(image) + " " + path);
    }
    void saveJpeg(ImageHandle image, const std::string& path, std::uint8_t quality) override {
        Step("jpg " + Str(image) + " " + path + " q" + std::to_string(quality));
    }
    void saveGif(ImageHandle image, const std::string& path) override {
        Step("gif " + Str(image) + " " + path);
    }
    void copyImageToClipboard(ImageHandle image) override { Step("clipboard image " + Str(image)); }
    void copyTextToClipboard(const std::string& text) override { Step("clipboard text " + text); }
    void beginDoc() override { Step("begin doc"); }
    PrinterResolution printerResolution() override { return dpi; }
    int screenPixelsPerInch() override { return screenPpi; }
    // The edges are logged as left, top, right, bottom, in printer dots: a 100x50 image at scale 6
    // reads "draw #1 0,0,600,300".
    void stretchDraw(ImageHandle image, const EdgeRect& r) override {
        char buf[96];
        std::snprintf(buf, sizeof buf, "draw %s %d,%d,%d,%d", Str(image).c_str(), r.left, r.top, r.right,
                      r.bottom);
        Step(buf);
    }
    void endDoc() override { Step("end doc"); }
    void setFilePath(const std::string& path) override { Step("upload path " + path); }
    void enableSendTimer(int intervalMs) override { Step("upload timer " + std::to_string(intervalMs)); }
    void show() override { Step("upload show"); }
    std::string labelColorText() override { return color; }
    void insertColorAtTop(const std::string& text) override { Step("list color " + text); }
    output::LocalTime now() override { return time; }
    bool fileExists(const std::string& path) override { return files.count(path) != 0; }
    // Names come back without the folder, as a directory listing gives them. The second argument
    // is ignored, so the command receives names of other kinds too and has to pick out the ones it
    // numbers.
    std::vector<std::string> listFileNames(const std::string& folderPrefix, std::string_view) override {
        std::vector<std::string> names;
        for (const std::string& f : files) {
            if (f.starts_with(folderPrefix)) names.push_back(f.substr(folderPrefix.size()));
        }
        return names;
    }
    // Creation is the step that decides who owns a name. A name in snatchedByOthers becomes an
    // existing file at the first attempt and is refused, as if another process had won the race.
    // Refusals are not logged, so "new" entries show just the names the command really obtained.
    bool tryCreateNew(const std::string& path) override {
        if (snatchedByOthers.erase(path)) {
            files.insert(path);
            return false;
        }
        if (files.count(path)) return false;
        files.insert(path);
        Step("new " + path);
        return true;
    }
    // Logged directly because it is noexcept. Erasing the name lets a test check afterwards that
    // no half-written file was left.
    void removeFile(const std::string& path) noexcept override {
        log.push_back("remove " + path);
        files.erase(path);
    }

    // One object fills the nine places, one for each base class, in the order the bases are
    // declared. The region selection is not set here; tests that need it assign it afterwards.
    CaptureServices services() { return {*this, *this, *this, *this, *this, *this, *this, *this, *this}; }
};

// The common starting point: JPEG index 2 means quality 80, Ext_Append gives numbered names such
// as T-001, and the sound before the capture is off. SaveDir has no trailing backslash, so the
// command must add the separator itself.
app::MainState State(int mode, int target) {
    app::MainState s;
    s.Combo_Area = mode;
    s.Combo_SaveTo = target;
    s.Combo_JPGQUAL = 2;
    s.Snd_Before = false;
    s.Ext_Append = true;
    s.SaveDir = "D:\\Shots";
    return s;
}

using Log = std::vector<std::string>;

// Joins partial step lists, so an optional step can be passed as an empty list and simply
// disappears from the expectation.
Log Concat(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What each target does with image #1 in an empty save folder D:\Shots.
Log Delivery(int target) {
    // Files are reserved with "new" before the writer runs, which is what keeps an existing file
    // from being overwritten.
    switch (target) {
        case kTargetPng:
            return {"new D:\\Shots\\T-001.png", "png #1 D:\\Shots\\T-001.png"};
        case kTargetBmp:
            return {"new D:\\Shots\\T-001.bmp", "bmp #1 D:\\Shots\\T-001.bmp"};
        case kTargetJpeg:
            return {"new D:\\Shots\\T-001.jpg", "jpg #1 D:\\Shots\\T-001.jpg q80"};
        case kTargetGif:
            return {"new D:\\Shots\\T-001.gif", "gif #1 D:\\Shots\\T-001.gif"};
        case kTargetClipboard:
            return {"clipboard image #1"};
        // The upload works from a PNG file on disk: the file is written first, then the window
        // gets its path and timer, and is shown last.
        case kTargetUpload:
            return {"new D:\\Shots\\T-001.png", "png #1 D:\\Shots\\T-001.png",
                    "upload path D:\\Shots\\T-001.png", "upload timer 500", "upload show"};
        // 600 dots per inch over 96 pixels per inch is 6.25, truncated to 6, so 100x50 pixels fill
        // 600x300 dots.
        case kTargetPrinter:
            return {"begin doc", "draw #1 0,0,600,300", "end doc"};
        // No selection, or a number outside the table, delivers nothing, yet the capture around it
        // still runs and finishes normally.
        default:
            return {};
    }
}

// ---- every mode that makes an image, with every target ----------------------------------------

class ImageModes : public ::testing::TestWithParam<std::tuple<int, int, bool>> {};

// Pins the frame around each delivery: sound, create, grab, the target's steps, release, sound.
// For an upload the image is released as soon as the window is shown, because the window works
// from the file; busy stays set and the second sound waits for FinishCapture.
TEST_P(ImageModes, GrabDeliverReleaseThenFinish) {
    const auto [mode, target, cursor] = GetParam();
    FakeDesktop desk;
    app::MainState state = State(mode, target);
    state.Snd_Before = true;
    state.Snd_After = true;
    state.Mouse_Capture = cursor;
    CaptureCommand command(state, desk.services());

    command.WMHotKey();

    const std::string grab = "grab " + std::to_string(mode) + (cursor ? " cursor #1" : " #1");
    const bool upload = target == kTargetUpload;
    EXPECT_EQ(
        desk.log,
        Concat(
            {{"sound", "create #1", grab}, Delivery(target), {"release #1"}, upload ? Log{} : Log{"sound"}}));
    EXPECT_EQ(command.CaptureBusy(), upload);
    EXPECT_TRUE(desk.liveImages.empty());

    if (upload) {
        // The upload window's completion ends the capture, and only then the after-sound plays.
        desk.log.clear();
        command.FinishCapture();
        EXPECT_EQ(desk.log, (Log{"sound"}));
        EXPECT_FALSE(command.CaptureBusy());
    }
}

// Six modes, nine targets and both cursor settings make 108 cases. Colour and region selection are
// left out because they take other paths, tested below. Target 7 lies just past the printer, the
// last entry of the table, and must behave like no selection.
INSTANTIATE_TEST_SUITE_P(Capture, ImageModes,
                         ::testing::Combine(::testing::Values(kModeFullScreen, kModeActiveWindow, kModeRegion,
                                                              kModeWebPage, kModeControl, app::kNoSelection),
                                            ::testing::Values(app::kNoSelection, kTargetPng, kTargetBmp,
                                                              kTargetJpeg, kTargetGif, kTargetClipboard,
                                                              kTargetUpload, kTargetPrinter, 7),
                                            ::testing::Bool()));

// ---- colour mode ----------------------------------------------------------------------------

class ColorMode : public ::testing::TestWithParam<int> {};

// Colour mode creates no image and reserves no file, so the log holds just the two text steps. The
// selected target has no influence on them.
TEST_P(ColorMode, ListsAndCopiesTheColourTextWhateverTheTarget) {
    FakeDesktop desk;
    app::MainState state = State(kModeColor, GetParam());
    CaptureCommand command(state, desk.services());
    command.WMHotKey();
    EXPECT_EQ(desk.log, (Log{"list color 0A0B0C", "clipboard text 0A0B0C"}));
    EXPECT_FALSE(command.CaptureBusy()) << "colour mode finishes at once, even with the upload target";
    EXPECT_TRUE(desk.files.empty());
}

INSTANTIATE_TEST_SUITE_P(Capture, ColorMode,
                         ::testing::Values(app::kNoSelection, kTargetPng, kTargetBmp, kTargetJpeg, kTargetGif,
                                           kTargetClipboard, kTargetUpload, kTargetPrinter));

// ---- busy flag and sounds --------------------------------------------------------------------

TEST(CaptureCommand, PressesDuringAnUploadAreDropped) {
    FakeDesktop desk;
    app::MainState state = State(kModeFullScreen, kTargetUpload);
    state.Snd_Before = true;
    CaptureCommand command(state, desk.services());

    command.WMHotKey();
    ASSERT_TRUE(command.CaptureBusy());
    // A copy of the log, so that one comparison after two more presses shows that neither reached
    // a collaborator, not even the sound.
    const Log afterFirst = desk.log;

    command.WMHotKey();  // no sound, no file, no new upload window
    command.WMHotKey();
    EXPECT_EQ(desk.log, afterFirst);

    command.FinishCapture();
    EXPECT_FALSE(command.CaptureBusy());
    desk.log.clear();
    command.WMHotKey();
    // Image #2 and T-002.png follow directly on the first capture's, so the two dropped presses
    // used up neither an image number nor a file name.
    EXPECT_EQ(desk.log, Concat({{"sound", "create #2", "grab 0 #2", "new D:\\Shots\\T-002.png",
                                 "png #2 D:\\Shots\\T-002.png", "upload path D:\\Shots\\T-002.png",
                                 "upload timer 500", "upload show", "release #2"}}));
}

// The size is checked after the grab and before delivery, so no name is reserved, no clipboard is
// touched and no print job is started.
TEST(CaptureCommand, AnEmptyImageDeliversNothingAndFinishes) {
    // One side of zero is as empty as both: a file, a clipboard image or a page of it would hold
    // no pixels.
    for (const Size empty : {Size{0, 0}, Size{0, 50}, Size{100, 0}}) {
        for (const int target : {kTargetPng, kTargetUpload, kTargetClipboard, kTargetPrinter}) {
            FakeDesktop desk;
            desk.grabbedSize = empty;
            app::MainState state = State(kModeWebPage, target);
            state.Snd_After = true;
            CaptureCommand command(state, desk.services());
            command.WMHotKey();
            // The image is still released and the closing sound still plays. Even the upload
            // target finishes at once here, since no upload window was shown that could finish it
            // later.
            EXPECT_EQ(desk.log, (Log{"create #1", "grab 3 #1", "release #1", "sound"}))
                << "target " << target << ", " << empty.width << "x" << empty.height;
            EXPECT_FALSE(command.CaptureBusy());
            EXPECT_TRUE(desk.files.empty());
        }
    }
}

// The state is changed after the command was built and the second press follows it, so the command
// must read the caller's state and not a copy made at construction.
TEST(CaptureCommand, AllMonitorsIsReadAfreshOnEveryPress) {
    FakeDesktop desk;
    app::MainState state = State(kModeFullScreen, kTargetClipboard);
    state.Snd_Before = false;
    state.Snd_After = false;
    state.Mouse_Capture = true;
    CaptureCommand command(state, desk.services());
    command.WMHotKey();
    state.All_Monitors = true;
    command.WMHotKey();
    EXPECT_EQ(desk.log, (Log{"create #1", "grab 0 cursor #1", "clipboard image #1", "release #1", "create #2",
                             "grab 0 cursor all #2", "clipboard image #2", "release #2"}));
}

// The first sound comes before the image is created, so it is heard before the grab; the second
// comes after the release. They are switched independently.
TEST(CaptureCommand, SoundsPlayOnlyWhenChecked) {
    struct Case {
        bool before, after;
        Log expected;
    };
    for (const Case& c :
         {Case{false, false, {"create #1", "grab 0 #1", "clipboard image #1", "release #1"}},
          Case{true, false, {"sound", "create #1", "grab 0 #1", "clipboard image #1", "release #1"}},
          Case{false, true, {"create #1", "grab 0 #1", "clipboard image #1", "release #1", "sound"}}}) {
        FakeDesktop desk;
        app::MainState state = State(kModeFullScreen, kTargetClipboard);
        state.Snd_Before = c.before;
        state.Snd_After = c.after;
        CaptureCommand command(state, desk.services());
        command.WMHotKey();
        EXPECT_EQ(desk.log, c.expected) << c.before << c.after;
    }
}

namespace {

// Shared by the whole test program because the sink is a plain function with no object to write
// to. A test that uses it must clear it first.
std::vector<std::string> sinkLines;
void KeepLine(const char* line) noexcept {
    sinkLines.emplace_back(line);
}

}  // namespace

// Both sounds fail, and the picture must still be written and the command left ready for the next
// press.
TEST(CaptureCommand, FailingSoundNeverCostsACapture) {
    sinkLines.clear();
    const FailureSink previous = SetFailureSink(&KeepLine);
    // Puts the earlier sink back when the test leaves, by whatever path, so later failures don't
    // land in sinkLines.
    const ScopeExit restore([previous] { SetFailureSink(previous); });
    FakeDesktop desk;
    desk.soundFails = true;
    app::MainState state = State(kModeFullScreen, kTargetPng);
    state.Snd_Before = true;
    state.Snd_After = true;
    CaptureCommand command(state, desk.services());
    EXPECT_NO_THROW(command.WMHotKey());
    EXPECT_EQ(desk.files.count("D:\\Shots\\T-001.png"), 1u);
    // The second sound is attempted even though the first one failed, and its failure is swallowed
    // in the same way.
    EXPECT_EQ(desk.log.back(), "sound");
    EXPECT_FALSE(command.CaptureBusy());
    // Dropped, but not without a trace: once before the capture and once after.
    const std::string line = "a missing sound device must never cost the user a capture: no sound device";
    EXPECT_EQ(sinkLines, (std::vector<std::string>{line, line}));
}

// ---- failures --------------------------------------------------------------------------------

struct FailureCase {
    const char* label;
    int mode;
    int target;
    // A prefix of the log entry to stop at, as FakeDesktop::Step matches it.
    const char* failAt;
    Log expected;  // after the failing step, with Snd_Before and Snd_After both checked
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

// A failure in the middle of a capture must undo what was begun, clear busy and still let the
// exception out of WMHotKey, where the caller can show it.
TEST_P(Failures, ReleaseTheImageClearBusyAndReachTheErrorBox) {
    const FailureCase& c = GetParam();
    FakeDesktop desk;
    desk.failAt = c.failAt;
    app::MainState state = State(c.mode, c.target);
    state.Snd_Before = true;
    state.Snd_After = true;
    CaptureCommand command(state, desk.services());

    EXPECT_THROW(command.WMHotKey(), Error);
    // None of the expected logs ends in "sound": although Snd_After is checked, a capture that
    // failed does not play it.
    EXPECT_EQ(desk.log, c.expected);
    EXPECT_FALSE(command.CaptureBusy());
    EXPECT_TRUE(desk.liveImages.empty());

    // The next press captures again.
    desk.failAt.clear();
    desk.log.clear();
    // Had busy stayed set, this press would be dropped and the log would stay empty. Starting with
    // "sound" shows a complete new capture.
    command.WMHotKey();
    EXPECT_FALSE(desk.log.empty());
    EXPECT_EQ(desk.log.front(), "sound");
}

// What must be undone depends on how far the capture got. A failed writer removes the file it had
// reserved; a failed upload window keeps its file, which is complete by then. A print job that was
// begun is ended even when drawing fails, but one that could not begin gets no "end doc". A failed
// creation has no image to release.
INSTANTIATE_TEST_SUITE_P(
    Capture, Failures,
    ::testing::Values(
        FailureCase{"Writer",
                    kModeFullScreen,
                    kTargetPng,
                    "png",
                    {"sound", "create #1", "grab 0 #1", "new D:\\Shots\\T-001.png",
                     "png #1 D:\\Shots\\T-001.png", "remove D:\\Shots\\T-001.png", "release #1"}},
        FailureCase{"JpegWriter",
                    kModeActiveWindow,
                    kTargetJpeg,
                    "jpg",
                    {"sound", "create #1", "grab 1 #1", "new D:\\Shots\\T-001.jpg",
                     "jpg #1 D:\\Shots\\T-001.jpg q80", "remove D:\\Shots\\T-001.jpg", "release #1"}},
        FailureCase{
            "Grabber", kModeControl, kTargetPng, "grab", {"sound", "create #1", "grab 5 #1", "release #1"}},
        FailureCase{"ImageCreation", kModeFullScreen, kTargetPng, "create", {"sound", "create #1"}},
        FailureCase{"Clipboard",
                    kModeFullScreen,
                    kTargetClipboard,
                    "clipboard",
                    {"sound", "create #1", "grab 0 #1", "clipboard image #1", "release #1"}},
        FailureCase{"ClipboardText",
                    kModeColor,
                    kTargetPng,
                    "clipboard",
                    {"sound", "list color 0A0B0C", "clipboard text 0A0B0C"}},
        FailureCase{
            "PrinterStillEndsTheJob",
            kModeFullScreen,
            kTargetPrinter,
            "draw",
            {"sound", "create #1", "grab 0 #1", "begin doc", "draw #1 0,0,600,300", "end doc", "release #1"}},
        FailureCase{"NoPrinter",
                    kModeFullScreen,
                    kTargetPrinter,
                    "begin",
                    {"sound", "create #1", "grab 0 #1", "begin doc", "release #1"}},
        FailureCase{
            "UploadWindowKeepsTheWrittenFile",
            kModeFullScreen,
            kTargetUpload,
            "upload show",
            {"sound", "create #1", "grab 0 #1", "new D:\\Shots\\T-001.png", "png #1 D:\\Shots\\T-001.png",
             "upload path D:\\Shots\\T-001.png", "upload timer 500", "upload show", "release #1"}}),
    [](const auto& p) { return std::string(p.param.label); });

// The text arrives without any prefix or rewording, so it can be shown to the user as it is.
TEST(CaptureCommand, FailureMessageReachesTheCallerUnchanged) {
    FakeDesktop desk;
    desk.failAt = "png";
    app::MainState state = State(kModeFullScreen, kTargetPng);
    CaptureCommand command(state, desk.services());
    try {
        command.WMHotKey();
        FAIL() << "expected the writer's error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "failure at png #1 D:\\Shots\\T-001.png");
    }
}

// ---- values taken from the window's state ------------------------------------------------------

class JpegQualityFromIndex : public ::testing::TestWithParam<std::pair<int, int>> {};

// For example index 3 gives 100 - 10 * 3 = 70. No selection falls back to 80, the same as index 2.
TEST_P(JpegQualityFromIndex, IsOneHundredMinusTenTimesTheIndex) {
    const auto [index, quality] = GetParam();
    FakeDesktop desk;
    app::MainState state = State(kModeFullScreen, kTargetJpeg);
    state.Combo_JPGQUAL = index;
    CaptureCommand command(state, desk.services());
    command.WMHotKey();
    // Entry 3 is the writer because the sound is off: create, grab, new, jpg.
    EXPECT_EQ(desk.log[3], "jpg #1 D:\\Shots\\T-001.jpg q" + std::to_string(quality));
    // The list's texts must agree with the computed quality. The guard keeps the no-selection case
    // from indexing outside the table.
    if (index >= 0 && index < 5) {
        EXPECT_EQ(std::to_string(quality), kJpegQualityTexts[static_cast<std::size_t>(index)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, JpegQualityFromIndex,
                         ::testing::Values(std::pair{0, 100}, std::pair{1, 90}, std::pair{2, 80},
                                           std::pair{3, 70}, std::pair{4, 60},
                                           std::pair{app::kNoSelection, 80}));

// Covers the three ways a name can be taken: an existing file, a file that appears at the last
// moment, and a second capture at the same time stamp.
TEST(CaptureCommand, NamesFollowTheKindAndNeverReplaceAFile) {
    FakeDesktop desk;
    desk.files = {"D:\\Shots\\T-001.png"};
    app::MainState state = State(kModeFullScreen, kTargetUpload);
    CaptureCommand command(state, desk.services());
    command.WMHotKey();  // the upload target shares the PNG numbering
    // Entry 2 is the "new" step, after create and grab. T-001.png exists, so the next number is
    // used.
    EXPECT_EQ(desk.log[2], "new D:\\Shots\\T-002.png");
    command.FinishCapture();

    // Another program creates T-003.png between our look and our creation.
    state.Combo_SaveTo = kTargetPng;
    // The listing shows numbers 1 and 2, so the command tries T-003.png, is refused, and must go
    // on to 4. The refused try leaves no log entry, which is why T-004.png is found at the same
    // index 2.
    desk.snatchedByOthers = {"D:\\Shots\\T-003.png"};
    desk.log.clear();
    command.WMHotKey();
    EXPECT_EQ(desk.log[2], "new D:\\Shots\\T-004.png");

    // Date-and-time names; a second capture in the same millisecond digit gets a suffix.
    state.Ext_Append = false;
    // The trailing backslash must not be doubled: the paths below have the same form as with the
    // plain folder.
    state.SaveDir = "D:\\Shots\\";
    desk.log.clear();
    command.WMHotKey();
    command.WMHotKey();
    // A press logs five entries (create, grab, new, png, release), so the two writer steps stand
    // at 3 and 8. The clock is fixed, both names would be equal, and the second gets -2. The
    // images are #3 and #4 because two captures came before.
    EXPECT_EQ(desk.log[3], "png #3 D:\\Shots\\T-20240115-507094.png");
    EXPECT_EQ(desk.log[8], "png #4 D:\\Shots\\T-20240115-507094-2.png");
}

// The division is whole-number and done separately for the two directions: 600 / 96 is 6.25 and
// gives 6, 300 / 96 is 3.125 and gives 3, 600 / 144 is about 4.17 and gives 4.
TEST(CaptureCommand, PrintScaleIsTruncatedPrinterDotsPerScreenPixel) {
    EXPECT_EQ(PrintScale(600, 600, 96), (PrintScaleXY{6, 6}));
    EXPECT_EQ(PrintScale(600, 300, 96), (PrintScaleXY{6, 3}));
    EXPECT_EQ(PrintScale(600, 600, 144), (PrintScaleXY{4, 4}));
    // Coarser than the screen, in one direction or both: never 0, which printed an empty page.
    EXPECT_EQ(PrintScale(72, 72, 96), (PrintScaleXY{1, 1}));
    // 72 / 96 truncates to 0 and is raised to 1, while the other direction keeps its own scale of
    // 6.
    EXPECT_EQ(PrintScale(600, 72, 96), (PrintScaleXY{6, 1}));
    EXPECT_EQ(PrintScale(0, 0, 96), (PrintScaleXY{1, 1}));
    // A screen resolution of 0 also gives 1, so an unusable value never becomes a division by
    // zero.
    EXPECT_EQ(PrintScale(600, 600, 0), (PrintScaleXY{1, 1}));

    FakeDesktop desk;  // a coarse printer prints one dot per pixel
    desk.dpi = {72, 72};
    app::MainState state = State(kModeFullScreen, kTargetPrinter);
    CaptureCommand command(state, desk.services());
    command.WMHotKey();
    // The draw step follows create, grab and begin doc. At scale 1 the 100x50 image keeps its
    // pixel size in dots.
    EXPECT_EQ(desk.log[3], "draw #1 0,0,100,50");
}

// The position in a table is the mode or target number used throughout the capture, so reordering
// a list would change what a stored or selected number means. The upload entry carries the png
// extension because it writes PNG files; the printer's is empty because it writes none.
TEST(CaptureCommand, TablesReadAsTheListsShowThem) {
    EXPECT_EQ(kCaptureModeTexts[0], "전체화면");
    EXPECT_EQ(kCaptureModeTexts[1], "활성중 화면");
    EXPECT_EQ(kCaptureModeTexts[4], "색상추출");
    EXPECT_EQ(kCaptureModeTexts[5], "컨트롤");
    EXPECT_EQ(kOutputTargets[4].text, "클립보드");
    EXPECT_EQ(kOutputTargets[5].text, "이미지창고");
    EXPECT_EQ(kOutputTargets[5].extension, "png");
    EXPECT_EQ(kOutputTargets[6].text, "프린터");
    EXPECT_TRUE(kOutputTargets[6].extension.empty());
}

// ---- switching modes -------------------------------------------------------------------------

struct FakeViews : ModeViews, app::SettingsStore {
    // These two flags are set by the test and are not changed by the show and close calls, so a
    // case fixes what was on the screen before the mode changed.
    bool regionShowing = false;
    bool browserIsShowing = false;
    Log log;
    bool regionFrameShowing() override { return regionShowing; }
    void enableRegionPulse(bool on) override { log.push_back(on ? "pulse on" : "pulse off"); }
    void showRegionFrame() override { log.push_back("show region"); }
    void closeRegionFrame() override { log.push_back("close region"); }
    bool browserShowing() override { return browserIsShowing; }
    void showBrowser() override { log.push_back("show browser"); }
    void closeBrowser() override { log.push_back("close browser"); }
    void enableColorTimer(bool on) override { log.push_back(on ? "color timer on" : "color timer off"); }
    void showColorPanel(bool visible) override { log.push_back(visible ? "show panel" : "hide panel"); }
    void showControlFrame() override { log.push_back("show control"); }
    void closeControlFrame() override { log.push_back("close control"); }
    void enableControlTimer(bool on) override {
        log.push_back(on ? "control timer on" : "control timer off");
    }
    // Reads give an empty text; what matters in these tests is which values get written.
    std::string read(const std::string&) override { return {}; }
    void write(const std::string& name, const std::string& value) override {
        log.push_back("write " + name + "=" + value);
    }
};

struct ModeChangeCase {
    int mode;
    bool regionShowing, browserShowing;
    Log expected;
};
class ModeChange : public ::testing::TestWithParam<ModeChangeCase> {};

// The AREA setting is written for modes 0, 1 and 6. Modes 2 to 5 and a lost selection leave the
// stored value as it was.
TEST_P(ModeChange, ShowsWhatTheModeNeedsAndStoresOnlyModesZeroAndOne) {
    const ModeChangeCase& c = GetParam();
    FakeViews views;
    views.regionShowing = c.regionShowing;
    views.browserIsShowing = c.browserShowing;
    // One object serves as both the views and the settings store, so the write appears in the same
    // log and must come after the windows were changed.
    Combo_AreaChange(c.mode, views, views);
    EXPECT_EQ(views.log, c.expected);
}

// These four steps are requested even when neither the colour panel nor the control frame was
// open. The region frame and the browser differ: they are closed just when they report that they
// are showing.
const Log kNoColorNoControl = {"color timer off", "hide panel", "close control", "control timer off"};

// The order is fixed as well: region frame, browser, colour, control, then the setting. For mode 2
// the pulse starts before the frame is shown, and an open browser is closed after it.
INSTANTIATE_TEST_SUITE_P(
    Capture, ModeChange,
    ::testing::Values(
        ModeChangeCase{0, false, false, Concat({kNoColorNoControl, {"write AREA=0"}})},
        ModeChangeCase{
            1, true, true,
            Concat({{"pulse off", "close region", "close browser"}, kNoColorNoControl, {"write AREA=1"}})},
        ModeChangeCase{2, false, true,
                       Concat({{"pulse on", "show region", "close browser"}, kNoColorNoControl})},
        ModeChangeCase{3, true, false,
                       Concat({{"pulse off", "close region", "show browser"}, kNoColorNoControl})},
        ModeChangeCase{
            4, false, false, {"color timer on", "show panel", "close control", "control timer off"}},
        ModeChangeCase{
            5, false, false, {"color timer off", "hide panel", "show control", "control timer on"}},
        // The frozen-screen selection shows nothing until a press, so it is kept like 0 and 1.
        ModeChangeCase{
            6, true, true,
            Concat({{"pulse off", "close region", "close browser"}, kNoColorNoControl, {"write AREA=6"}})},
        // The list lost its selection: everything closes and nothing is remembered.
        ModeChangeCase{-1, true, true,
                       Concat({{"pulse off", "close region", "close browser"}, kNoColorNoControl})}));

}  // namespace

// The hook gets mode, target and path. The path is empty when no file was written, as for the
// clipboard, the printer and the colour text. A target outside the list delivers nothing, so
// nothing is reported.
TEST(CaptureCommand, DeliveredHookHearsOfEachCaptureThatReachedItsTarget) {
    struct Case {
        int mode, target;
        std::string expected;  // "" for no report at all
    };
    const Case cases[] = {
        {kModeFullScreen, kTargetPng, "0 0 D:\\Shots\\T-001.png"},
        {kModeRegion, kTargetGif, "2 3 D:\\Shots\\T-001.gif"},
        {kModeFullScreen, kTargetClipboard, "0 4 "},
        {kModeActiveWindow, kTargetPrinter, "1 6 "},
        {kModeFullScreen, kTargetUpload, "0 5 D:\\Shots\\T-001.png"},
        {kModeColor, kTargetPng, "4 0 "},
        {kModeFullScreen, -1, ""},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        app::MainState state = State(c.mode, c.target);
        state.Snd_After = true;
        CaptureCommand command(state, desk.services());
        command.onDelivered([&](int mode, int target, const std::string& path) {
            desk.log.push_back("delivered " + std::to_string(mode) + " " + std::to_string(target) + " " +
                               path);
            // Thrown on each report to show that the command contains a failing hook: WMHotKey
            // below must not throw, and the closing sound must still come.
            throw Error("the hook's failure is not the capture's");
        });
        EXPECT_NO_THROW(command.WMHotKey());
        const auto at = std::find_if(desk.log.begin(), desk.log.end(),
                                     [](const std::string& e) { return e.rfind("delivered ", 0) == 0; });
        if (c.expected.empty()) {
            EXPECT_EQ(at, desk.log.end()) << c.mode << "/" << c.target;
            continue;
        }
        ASSERT_NE(at, desk.log.end()) << c.mode << "/" << c.target;
        EXPECT_EQ(*at, "delivered " + c.expected);
        // An upload is reported while it is still running, so no closing sound follows yet. Colour
        // mode finishes at once whatever its target.
        if (c.target != kTargetUpload || c.mode == kModeColor) {
            EXPECT_EQ(desk.log.back(), "sound") << "reported before the capture finishes";
            // The report stands directly before the sound, so it also comes after the release:
            // this hook runs when the image no longer exists, unlike the record hook tested next.
            EXPECT_EQ(*(desk.log.end() - 2), *at);
        }
    }

    FakeDesktop failing;
    failing.failAt = "png";
    const app::MainState pngState =
        State(kModeFullScreen, kTargetPng);  // the command reads it on every press
    CaptureCommand command(pngState, failing.services());
    int reports = 0;
    command.onDelivered([&](int, int, const std::string&) { ++reports; });
    EXPECT_THROW(command.WMHotKey(), Error);
    EXPECT_EQ(reports, 0) << "a failed capture is not reported";
}

// The history's hook: every delivered capture, while its image still exists, with its size, or
// with the colour text; never a failed one.
TEST(CaptureCommand, RecordHookSeesTheImageBeforeItIsReleased) {
    // The record text is mode, target, path, size, whether there is an image, and the colour text.
    // An empty path leaves two spaces in a row, as in "0 4  100x50 image ".
    struct Case {
        int mode, target;
        std::string expected;  // "" for no record
    };
    const Case cases[] = {
        {kModeFullScreen, kTargetJpeg, "0 2 D:\\Shots\\T-001.jpg 100x50 image "},
        {kModeFullScreen, kTargetClipboard, "0 4  100x50 image "},
        {kModeControl, kTargetPrinter, "5 6  100x50 image "},
        {kModeFullScreen, kTargetUpload, "0 5 D:\\Shots\\T-001.png 100x50 image "},
        {kModeColor, kTargetUpload, "4 5  0x0 none 0A0B0C"},
        {kModeFullScreen, 9, ""},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        const app::MainState state = State(c.mode, c.target);
        CaptureCommand command(state, desk.services());
        command.onRecord([&](const CaptureCommand::DeliveredCapture& d) {
            desk.log.push_back("record " + std::to_string(d.mode) + " " + std::to_string(d.target) + " " +
                               d.path + " " + std::to_string(d.size.width) + "x" +
                               std::to_string(d.size.height) +
                               (d.image == ImageHandle{} ? " none " : " image ") + d.colorText);
            // As with the other hook, a failure to record must not turn a delivered capture into a
            // failed one.
            throw Error("the history's failure is not the capture's");
        });
        EXPECT_NO_THROW(command.WMHotKey());
        const auto record = std::find_if(desk.log.begin(), desk.log.end(),
                                         [](const std::string& e) { return e.rfind("record ", 0) == 0; });
        if (c.expected.empty()) {
            EXPECT_EQ(record, desk.log.end());
            continue;
        }
        ASSERT_NE(record, desk.log.end()) << c.mode << "/" << c.target;
        EXPECT_EQ(*record, "record " + c.expected);
        const auto release = std::find_if(desk.log.begin(), desk.log.end(),
                                          [](const std::string& e) { return e.rfind("release ", 0) == 0; });
        // Colour mode has no image, so there is no release to compare with. Its record carries a
        // size of 0x0, an empty handle and the text instead.
        if (c.mode != kModeColor) {
            EXPECT_LT(record, release) << "recorded after the image was gone";
        }
    }
    FakeDesktop failing;
    failing.failAt = "png";
    const app::MainState pngState = State(kModeFullScreen, kTargetPng);
    CaptureCommand command(pngState, failing.services());
    int records = 0;
    command.onRecord([&](const CaptureCommand::DeliveredCapture&) { ++records; });
    EXPECT_THROW(command.WMHotKey(), Error);
    // The writer failed, so nothing reached its target and the history must stay without an entry.
    EXPECT_EQ(records, 0);
}

// ---- mode 6: a region chosen on the frozen screen ---------------------------------------------

namespace {

// The selection window: it keeps what the command gave it, and the test plays the user.
struct FakeSelection : RegionSelection {
    FakeDesktop& desk;
    // The answer callback of the latest choose call. The test calls it with a rectangle for a
    // choice or with nullopt for a cancel, any time after the press has returned.
    std::function<void(std::optional<Rect>)> done;
    explicit FakeSelection(FakeDesktop& d) : desk(d) {}
    // Step comes first, so when "choose" is made to fail the callback is not kept and there is
    // nothing to answer.
    void choose(ImageHandle frozen, std::function<void(std::optional<Rect>)> d) override {
        desk.Step("choose " + Str(frozen));
        done = std::move(d);
    }
    // Logs source, position, size and target, for example "cut #1 -20,30 100x50 #2". The piece's
    // size is not taken from the rectangle: imageSize still reports grabbedSize, which is why most
    // tests choose 100x50.
    void cut(ImageHandle source, const Rect& p, ImageHandle target) override {
        desk.Step("cut " + Str(source) + " " + std::to_string(p.left) + "," + std::to_string(p.top) + " " +
                  std::to_string(p.width) + "x" + std::to_string(p.height) + " " + Str(target));
    }
};

// The member order matters: the command is built last from the three members above it and
// destroyed first, so it can still release a held image through the desktop.
struct SelectionRig {
    FakeDesktop desk;
    FakeSelection selection{desk};
    app::MainState state;
    CaptureCommand command;
    explicit SelectionRig(int target, bool withSelection = true)
        : state(State(kModeRegionSelect, target)), command(state, services(withSelection)) {}
    // Without a selection the pointer is null, which stands for a program that has no selection
    // window.
    CaptureServices services(bool withSelection) {
        CaptureServices s = desk.services();
        s.regionSelection = withSelection ? &selection : nullptr;
        return s;
    }
};

// What a target does with the piece, image #2.
Log PieceDelivery(int target) {
    // The frozen screen takes #1, so the piece is #2. An entry of Delivery names at most one
    // image, so replacing the first match is enough; file names such as T-001 contain no # and
    // stay untouched.
    Log out = Delivery(target);
    for (std::string& e : out) {
        const auto at = e.find("#1");
        if (at != std::string::npos) e.replace(at, 2, "#2");
    }
    return out;
}

}  // namespace

class RegionSelectTargets : public ::testing::TestWithParam<int> {};

// The capture is split in two: the press grabs the screen and returns, and the callback later
// cuts, delivers and finishes. Between them the frozen image stays alive and busy stays set.
TEST_P(RegionSelectTargets, ThePressFreezesTheScreenAndTheChoiceDeliversThePiece) {
    const int target = GetParam();
    SelectionRig rig(target);
    rig.state.Snd_Before = true;
    rig.state.Snd_After = true;
    rig.state.Mouse_Capture = true;

    rig.command.WMHotKey();
    // The cursor belongs to the frozen picture, so it is drawn at this grab and not when the piece
    // is cut.
    EXPECT_EQ(rig.desk.log, (Log{"sound", "create #1", "grab 6 cursor #1", "choose #1"}));
    EXPECT_TRUE(rig.command.CaptureBusy()) << "busy from the press until delivered";
    rig.desk.log.clear();
    rig.command.WMHotKey();  // a press while choosing is dropped
    EXPECT_TRUE(rig.desk.log.empty());

    ASSERT_TRUE(rig.selection.done);
    // The left edge is negative, as it is for a monitor left of the primary one, and must reach
    // cut unchanged.
    rig.selection.done(Rect{-20, 30, 100, 50});
    const bool upload = target == kTargetUpload;
    // The whole screen's picture goes before the piece is written.
    EXPECT_EQ(rig.desk.log, Concat({{"create #2", "cut #1 -20,30 100x50 #2", "release #1"},
                                    PieceDelivery(target),
                                    {"release #2"},
                                    upload ? Log{} : Log{"sound"}}));
    // From here the rules are those of a direct capture: an upload keeps the command busy until
    // FinishCapture, other targets end it.
    EXPECT_EQ(rig.command.CaptureBusy(), upload);
    EXPECT_TRUE(rig.desk.liveImages.empty());
}

INSTANTIATE_TEST_SUITE_P(Capture, RegionSelectTargets,
                         ::testing::Values(kTargetPng, kTargetBmp, kTargetJpeg, kTargetGif, kTargetClipboard,
                                           kTargetUpload, kTargetPrinter, app::kNoSelection));

// The history hears of the piece, while it still exists, with the piece's own size; a cancel
// leaves no entry.
TEST(RegionSelect, TheHistoryRecordsThePieceAndNotACancel) {
    // The cancelled press used image #1 and no file name. The second press freezes #2 and cuts #3,
    // and its file is still T-001.jpg. "live 1" says the piece had not been released when the hook
    // ran.
    SelectionRig rig(kTargetJpeg);
    std::vector<std::string> records;
    rig.command.onRecord([&](const CaptureCommand::DeliveredCapture& d) {
        records.push_back(std::to_string(d.mode) + " " + std::to_string(d.target) + " " + d.path + " " +
                          std::to_string(d.size.width) + "x" + std::to_string(d.size.height) + " " +
                          Str(d.image) + " live " +
                          std::to_string(rig.desk.liveImages.count(static_cast<std::uintptr_t>(d.image))));
    });
    rig.command.WMHotKey();
    rig.selection.done(std::nullopt);
    EXPECT_TRUE(records.empty());
    rig.command.WMHotKey();
    rig.selection.done(Rect{0, 0, 100, 50});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "6 2 D:\\Shots\\T-001.jpg 100x50 #3 live 1");
}

// A cancel ends the capture without a delivery: the frozen image is released, busy is cleared, and
// neither the closing sound nor the delivered hook runs, although the sound is checked.
TEST(RegionSelect, CancellingDeliversNothingSaysNothingAndTheNextPressWorks) {
    SelectionRig rig(kTargetPng);
    rig.state.Snd_After = true;
    int reports = 0;
    rig.command.onDelivered([&](int, int, const std::string&) { ++reports; });
    rig.command.WMHotKey();
    rig.desk.log.clear();
    rig.selection.done(std::nullopt);
    EXPECT_EQ(rig.desk.log, (Log{"release #1"})) << "no sound, no file";
    EXPECT_FALSE(rig.command.CaptureBusy());
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(rig.desk.files.empty());

    rig.desk.log.clear();
    rig.command.WMHotKey();
    EXPECT_EQ(rig.desk.log, (Log{"create #2", "grab 6 #2", "choose #2"}));
    // A late second answer of the cancelled selection does nothing.
    rig.selection.done(Rect{0, 0, 10, 10});
    rig.selection.done(Rect{0, 0, 10, 10});
    EXPECT_EQ(std::count(rig.desk.log.begin(), rig.desk.log.end(), "png #3 D:\\Shots\\T-001.png"), 1);
}

// The four steps fail at different moments: before the selection appears, while it opens, while
// the piece is cut and while it is written. The same clean state is required after each.
TEST(RegionSelect, AFailureEndsTheCaptureReleasesBothImagesAndLeavesNoFile) {
    for (const std::string failAt : {"cut", "png", "grab", "choose"}) {
        SelectionRig rig(kTargetPng);
        rig.desk.failAt = failAt;
        // Grab and choose run inside the key press, so their failure leaves through WMHotKey. Cut
        // and the writer run inside the answer, so theirs leaves through the callback to whoever
        // called it.
        if (failAt == "grab" || failAt == "choose") {
            EXPECT_THROW(rig.command.WMHotKey(), Error) << failAt;
        } else {
            rig.command.WMHotKey();
            EXPECT_THROW(rig.selection.done(Rect{0, 0, 10, 10}), Error) << failAt;
        }
        EXPECT_FALSE(rig.command.CaptureBusy()) << failAt;
        EXPECT_TRUE(rig.desk.liveImages.empty()) << failAt;
        EXPECT_TRUE(rig.desk.files.empty()) << failAt << ": a half-written file is removed";
        // And the next press starts afresh.
        rig.desk.failAt.clear();
        rig.desk.log.clear();
        // With region selection a press that works stays busy, waiting for the choice, so busy is
        // the sign that the new capture got that far.
        rig.command.WMHotKey();
        EXPECT_TRUE(rig.command.CaptureBusy()) << failAt;
    }
}

// An empty grab is released without opening the selection. With no selection window the press ends
// before an image is even created, so the log stays empty.
TEST(RegionSelect, NothingOnTheScreenOrNoSelectionWindowCapturesNothing) {
    SelectionRig empty(kTargetPng);
    empty.desk.grabbedSize = {0, 0};
    empty.command.WMHotKey();
    EXPECT_EQ(empty.desk.log, (Log{"create #1", "grab 6 #1", "release #1"}));
    EXPECT_FALSE(empty.command.CaptureBusy());

    SelectionRig none(kTargetPng, false);
    none.command.WMHotKey();
    EXPECT_TRUE(none.desk.log.empty());
    EXPECT_FALSE(none.command.CaptureBusy());
}

// The program can end while the selection is still open. The inner scope destroys the command with
// its choice unanswered, and the desktop lives on to show that the held image was released.
TEST(RegionSelect, ThePictureHeldAtTheEndOfTheProgramIsReleased) {
    FakeDesktop desk;
    FakeSelection selection{desk};
    const app::MainState state = State(kModeRegionSelect, kTargetPng);
    {
        CaptureServices s = desk.services();
        s.regionSelection = &selection;
        CaptureCommand command(state, s);
        command.WMHotKey();
        ASSERT_EQ(desk.liveImages.size(), 1u);
    }
    EXPECT_TRUE(desk.liveImages.empty());
}

namespace {

// Writes into the desktop's own log, so the place of the editor step among create, grab and
// release can be compared.
struct FakeEditor : CaptureEditor {
    std::vector<std::string>& log;
    explicit FakeEditor(std::vector<std::string>& l) : log(l) {}
    void openEditor(int mode, ImageHandle image) override {
        log.push_back("editor " + std::to_string(mode) + " " + Str(image));
    }
};

}  // namespace

// The editor takes the place of the target, whatever is selected. Its image is released as soon as
// openEditor returns, so the handle is good just for the duration of that call.
TEST(CaptureCommand, WithAnEditorEveryImageCaptureOpensItInsteadOfTheTarget) {
    for (int mode : {kModeFullScreen, kModeActiveWindow, kModeRegion, kModeWebPage, kModeControl}) {
        for (int target : {kTargetPng, kTargetClipboard, kTargetUpload, kTargetPrinter}) {
            FakeDesktop desk;
            FakeEditor editor(desk.log);
            const app::MainState state = State(mode, target);
            CaptureCommand command(state, desk.services());
            command.editWith(&editor);
            int reports = 0;
            command.onDelivered([&](int, int, const std::string&) { ++reports; });
            command.WMHotKey();
            EXPECT_FALSE(command.CaptureBusy()) << "the capture ends when the editor opens";
            // The second press is not dropped, because an open editor does not keep the command
            // busy. It gets its own image and opens the editor again.
            command.WMHotKey();
            const std::string m = std::to_string(mode);
            EXPECT_EQ(desk.log, (std::vector<std::string>{
                                    "create #1", "grab " + m + " #1", "editor " + m + " #1", "release #1",
                                    "create #2", "grab " + m + " #2", "editor " + m + " #2", "release #2"}))
                << mode << "/" << target;
            EXPECT_TRUE(desk.files.empty()) << "no file before the editor delivers";
            // Opening the editor is not a delivery; a report would claim that the capture had
            // reached its target.
            EXPECT_EQ(reports, 0);
        }
    }
}

// The editor is passed over when there is no picture to edit: the colour text goes to the list and
// the clipboard, and an empty grab is just released.
TEST(CaptureCommand, WithAnEditorTheColourAndAnEmptyImageGoWhereTheyAlwaysWent) {
    FakeDesktop desk;
    FakeEditor editor(desk.log);
    app::MainState state = State(kModeColor, kTargetPng);
    CaptureCommand command(state, desk.services());
    command.editWith(&editor);
    command.WMHotKey();
    EXPECT_EQ(desk.log, (std::vector<std::string>{"list color 0A0B0C", "clipboard text 0A0B0C"}));

    desk.log.clear();
    desk.grabbedSize = {0, 0};
    state.Combo_Area = kModeFullScreen;
    command.WMHotKey();
    EXPECT_EQ(desk.log, (std::vector<std::string>{"create #1", "grab 0 #1", "release #1"}));

    desk.log.clear();
    desk.grabbedSize = {10, 10};
    // Taking the editor away brings back direct delivery from the next press on, with the target
    // selected in the state.
    command.editWith(nullptr);
    command.WMHotKey();
    EXPECT_EQ(desk.log, (std::vector<std::string>{"create #2", "grab 0 #2", "new D:\\Shots\\T-001.png",
                                                  "png #2 D:\\Shots\\T-001.png", "release #2"}));
}

// DeliverImage runs the second half of a capture on an image the caller already has: naming,
// writing, reporting and the closing sound, without create, grab or release. PNG and upload
// continue at T-002 because T-001.png exists, while JPEG has its own numbering and starts at
// T-001.jpg.
TEST(CaptureCommand, DeliverImageFollowsTheCaptureRulesForEveryTarget) {
    struct Case {
        int target;
        std::vector<std::string> log;
        bool busyAfter;
    };
    const Case cases[] = {
        {kTargetPng, {"new D:\\Shots\\T-002.png", "png #7 D:\\Shots\\T-002.png", "sound"}, false},
        {kTargetJpeg, {"new D:\\Shots\\T-001.jpg", "jpg #7 D:\\Shots\\T-001.jpg q80", "sound"}, false},
        {kTargetClipboard, {"clipboard image #7", "sound"}, false},
        {kTargetUpload,
         {"new D:\\Shots\\T-002.png", "png #7 D:\\Shots\\T-002.png", "upload path D:\\Shots\\T-002.png",
          "upload timer 500", "upload show"},
         true},
        {kTargetPrinter, {"begin doc", "draw #7 0,0,600,300", "end doc", "sound"}, false},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        desk.files = {"D:\\Shots\\T-001.png"};  // never overwritten
        app::MainState state = State(kModeRegion, c.target);
        state.Snd_After = true;
        CaptureCommand command(state, desk.services());
        std::string reported;
        command.onDelivered([&](int mode, int target, const std::string& path) {
            reported = std::to_string(mode) + " " + std::to_string(target) + " " + path;
        });
        desk.grabbedSize = {100, 50};
        // Handle 7 was not made by this desktop, so a release of it by the command would be caught
        // in releaseImage as a test failure.
        EXPECT_TRUE(command.DeliverImage(kModeRegion, static_cast<ImageHandle>(7)));
        EXPECT_EQ(desk.log, c.log) << c.target;
        EXPECT_EQ(command.CaptureBusy(), c.busyAfter) << c.target;
        // Just the mode and target are compared, four characters such as "2 5 ", because the path
        // differs from target to target.
        EXPECT_EQ(reported.substr(0, 4), "2 " + std::to_string(c.target) + " ") << c.target;
        EXPECT_TRUE(desk.liveImages.empty()) << "the image stays the caller's";
    }
}

// Shares the busy flag with the key press, so two deliveries cannot overlap.
TEST(CaptureCommand, DeliverImageWaitsForARunningUploadAndAFailureEndsIt) {
    FakeDesktop desk;
    const app::MainState state = State(kModeFullScreen, kTargetUpload);
    CaptureCommand command(state, desk.services());
    command.WMHotKey();  // the upload now runs until the window finishes it
    ASSERT_TRUE(command.CaptureBusy());
    desk.log.clear();
    // False means that nothing was done: no name reserved and no file written. The caller still
    // has its image and can try again after the upload.
    EXPECT_FALSE(command.DeliverImage(kModeFullScreen, static_cast<ImageHandle>(9)));
    EXPECT_TRUE(desk.log.empty());
    command.FinishCapture();

    desk.failAt = "png";
    EXPECT_THROW(command.DeliverImage(kModeFullScreen, static_cast<ImageHandle>(9)), Error);
    // The exception reaches the caller, but busy is cleared first, so the next capture is not
    // blocked. The name was T-002.png because the upload had already taken T-001.png.
    EXPECT_FALSE(command.CaptureBusy());
    EXPECT_EQ(desk.log.back(), "remove D:\\Shots\\T-002.png") << "no half-written file is left";
}

// A piece chosen on the frozen screen is an image capture too: with the editor on it opens there,
// and what the editor delivers leaves its history entry like a capture.
TEST(RegionSelect, WithAnEditorThePieceOpensInItAndItsDeliveryIsRecorded) {
    SelectionRig rig(kTargetPng);
    FakeEditor editor(rig.desk.log);
    rig.command.editWith(&editor);
    rig.command.WMHotKey();
    rig.desk.log.clear();
    rig.selection.done(Rect{0, 0, 100, 50});
    // The frozen screen is released before the editor opens, and the piece after it. The editor
    // receives mode 6, which is handed back later when it delivers.
    EXPECT_EQ(rig.desk.log,
              (Log{"create #2", "cut #1 0,0 100x50 #2", "release #1", "editor 6 #2", "release #2"}));
    EXPECT_FALSE(rig.command.CaptureBusy());
    EXPECT_TRUE(rig.desk.files.empty());

    std::vector<std::string> records;
    rig.command.onRecord([&](const CaptureCommand::DeliveredCapture& d) {
        records.push_back(std::to_string(d.mode) + " " + d.path + " " + std::to_string(d.size.width) + "x" +
                          std::to_string(d.size.height));
    });
    // A different size from the piece's, as after editing: the record must show the size of the
    // image being delivered and not that of the original cut.
    rig.desk.grabbedSize = {30, 20};
    // The editor is still set here, yet the image goes to the PNG target and does not open the
    // editor again, which would leave no way to finish.
    EXPECT_TRUE(rig.command.DeliverImage(kModeRegionSelect, static_cast<ImageHandle>(7)));
    EXPECT_EQ(records, (std::vector<std::string>{"6 D:\\Shots\\T-001.png 30x20"}));
}
