#include "win/output/save.h"

#include "core/output/bmp_writer.h"
#include "core/output/gif_writer.h"
#include "core/output/jpeg_writer.h"
#include "core/output/png_writer.h"
#include "win/image/dib.h"

namespace tivolen::win {

// Each conversion happens before the file exists, so a failing conversion leaves no file; the
// PNG writer's rows are read band by band while the file is written, and a band that fails
// removes the file again (WriteOutputFile), so none is left claiming success either way.

void SavePng(HBITMAP image, const std::wstring& path, CreateMode mode) {
    BitmapRows rows(image);
    WriteOutputFile(path, mode, [&](io::ByteSink& sink) { output::WritePng(rows, sink); });
}

void SaveBmp(HBITMAP image, const std::wstring& path, CreateMode mode) {
    const image::PixelBuffer pixels = PixelBufferFromBitmap(image);
    WriteOutputFile(path, mode, [&](io::ByteSink& sink) { output::WriteBmp(pixels, sink); });
}

void SaveJpeg(HBITMAP image, const std::wstring& path, int quality, CreateMode mode) {
    const image::PixelBuffer pixels = Rgb24FromBitmap(image);
    WriteOutputFile(path, mode, [&](io::ByteSink& sink) { output::WriteJpeg(pixels, quality, sink); });
}

void SaveGif(HBITMAP image, const std::wstring& path, CreateMode mode) {
    const image::PixelBuffer pixels = Rgb24FromBitmap(image);
    WriteOutputFile(path, mode, [&](io::ByteSink& sink) { output::WriteGif(pixels, sink); });
}

}  // namespace tivolen::win
