#include "win/history/history_recorder.h"

#include "core/failure.h"
#include "core/io/byte_sink.h"
#include "core/output/png_writer.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"
#include "win/output/upload_window.h"

namespace tivolen::win {

namespace {

output::LocalTime Now() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

std::string ThumbnailPng(HBITMAP bitmap, Size size) {
    const Size thumb = history::ThumbnailSize(size);
    if (!bitmap || thumb.width <= 0) return {};
    WindowDc screen(nullptr);
    MemoryDc from(::CreateCompatibleDC(screen.get()));
    MemoryDc to(::CreateCompatibleDC(screen.get()));
    BitmapHandle small(::CreateCompatibleBitmap(screen.get(), thumb.width, thumb.height));
    if (!from || !to || !small) ThrowSystemResourceError();
    {
        SelectGuard source(from.get(), bitmap);
        SelectGuard target(to.get(), small.get());
        ::SetStretchBltMode(to.get(), HALFTONE);
        ::SetBrushOrgEx(to.get(), 0, 0, nullptr);
        if (!::StretchBlt(to.get(), 0, 0, thumb.width, thumb.height, from.get(), 0, 0, size.width,
                          size.height, SRCCOPY))
            ThrowSystemResourceError();
    }
    const image::PixelBuffer pixels = PixelBufferFromBitmap(small.get());
    io::VectorSink sink;
    output::WritePng(pixels, sink);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

HistoryRecorder::HistoryRecorder(std::wstring folder, std::function<bool()> enabled)
    : files_(std::move(folder)), enabled_(std::move(enabled)), store_(files_) {}

history::HistoryStore& HistoryRecorder::store() {
    if (!loaded_) {
        store_.load();
        loaded_ = true;
    }
    return store_;
}

void HistoryRecorder::record(const capture::CaptureCommand::DeliveredCapture& capture) {
    if (enabled_ && !enabled_()) return;
    history::Entry entry;
    entry.time = history::TimeText(Now());
    entry.mode = capture.mode;
    entry.target = capture.target;
    entry.width = capture.size.width;
    entry.height = capture.size.height;
    entry.path = capture.path;
    entry.colorText = capture.colorText;
    std::string thumbnail;
    if (capture.image != capture::ImageHandle{})
        IgnoreFailure("the history entry is kept without its thumbnail",
                      [&] { thumbnail = ThumbnailPng(BitmapOf(capture.image), capture.size); });
    store().add(std::move(entry), thumbnail);
}

void HistoryRecorder::uploaded(const UploadedImage& uploaded) {
    if (enabled_ && !enabled_()) return;
    history::HistoryStore& s = store();
    const std::optional<std::uint64_t> id = s.pendingUpload(uploaded.filePath);
    if (!id) return;
    const std::string sealed =
        uploaded.deleteAddress.empty() ? std::string() : ProtectForUser(uploaded.deleteAddress);
    // The upload deleted its file; what is left to show is the address.
    const bool fileLeft = ::GetFileAttributesW(Widen(uploaded.filePath).c_str()) != INVALID_FILE_ATTRIBUTES;
    s.setUploaded(*id, uploaded.shareAddress, sealed, fileLeft ? uploaded.filePath : std::string());
}

}  // namespace tivolen::win
