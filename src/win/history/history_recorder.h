#pragma once
// The capture history on Windows: the entry of each delivered capture with its thumbnail, an
// upload's addresses when it has ended, and the store the history window shows. A history that
// can't be written never fails a capture: the capture command drops what this throws, leaving
// one line in the failure sink.
#include <windows.h>

#include <memory>
#include <string>

#include "core/capture/capture_command.h"
#include "core/history/history.h"
#include "win/history/history_files.h"

namespace tivolen::win {

struct UploadedImage;

// A thumbnail of the captured bitmap as PNG bytes, at most history::kThumbnailMax pixels on
// either side (history::ThumbnailSize), drawn with halftone so that text stays readable.
std::string ThumbnailPng(HBITMAP bitmap, Size size);

class HistoryRecorder {
public:
    // enabled: "기록 남기기", asked at every capture.
    HistoryRecorder(std::wstring folder, std::function<bool()> enabled);

    // The capture command's record hook.
    void record(const capture::CaptureCommand::DeliveredCapture& capture);
    // The upload window's word of a successful upload: the entry of its file gets the addresses,
    // the deletion address sealed for the user.
    void uploaded(const UploadedImage& uploaded);
    // The store, read on first use. Throws tivolen::Error when the file can't be read.
    history::HistoryStore& store();
    LocalHistoryFiles& files() { return files_; }

private:
    LocalHistoryFiles files_;
    std::function<bool()> enabled_;
    history::HistoryStore store_;
    bool loaded_ = false;
};

}  // namespace tivolen::win
