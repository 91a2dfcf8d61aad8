#include "win/edit/image_file.h"

#include <wincodec.h>

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "win/common/com.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

[[noreturn]] void CannotOpen(const std::wstring& path) {
    throw Error(Narrow(std::wstring(kCannotOpenImageText) + L"\n" + path));
}

void Check(HRESULT hr, const std::wstring& path) {
    if (FAILED(hr)) CannotOpen(path);
}

}  // namespace

image::PixelBuffer DecodeImageFile(const std::wstring& path) {
    // Created through COM rather than linked, so the program still imports no codec library.
    ComPtr<IWICImagingFactory> factory;
    Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             factory.putVoid()),
          path);
    ComPtr<IWICBitmapDecoder> decoder;
    Check(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, decoder.put()),
          path);
    ComPtr<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, frame.put()), path);
    UINT width = 0, height = 0;
    Check(frame->GetSize(&width, &height), path);
    if (width == 0 || height == 0 || static_cast<unsigned long long>(width) * height > kMaxImagePixels)
        CannotOpen(path);
    ComPtr<IWICFormatConverter> converter;
    Check(factory->CreateFormatConverter(converter.put()), path);
    Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                0.0, WICBitmapPaletteTypeCustom),
          path);

    image::PixelBuffer picture(static_cast<int>(width), static_cast<int>(height), 32);
    Check(converter->CopyPixels(nullptr, static_cast<UINT>(picture.stride()),
                                static_cast<UINT>(picture.sizeBytes()), picture.data()),
          path);
    // Premultiplied: laying a pixel on white adds the white that shows through.
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += 4) {
            const int clear = 255 - p[3];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + clear));
            p[3] = 0;
        }
    }
    return picture;
}

}  // namespace tivolen::win
