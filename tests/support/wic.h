#pragma once
// Reads image files back with the system's own decoders (WIC), independent of our writers.
#include <wincodec.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "core/image/pixel_buffer.h"

namespace tivolen::testing {

struct Decoded {
    unsigned width = 0, height = 0;
    std::vector<image::Rgb> pixels;  // top row first
    bool ok() const { return width && height && pixels.size() == static_cast<std::size_t>(width) * height; }
    image::Rgb at(unsigned x, unsigned y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// COM must be initialised on the calling thread.
inline Decoded DecodeWithWic(const std::filesystem::path& path) {
    Decoded out;
    IWICImagingFactory* factory = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
        return out;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    if (SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) {
        converter->GetSize(&out.width, &out.height);
        std::vector<BYTE> bgra(static_cast<std::size_t>(out.width) * out.height * 4);
        if (SUCCEEDED(converter->CopyPixels(nullptr, out.width * 4, static_cast<UINT>(bgra.size()), bgra.data()))) {
            for (std::size_t i = 0; i < bgra.size(); i += 4) out.pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i]});
        }
    }
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    factory->Release();
    return out;
}

}  // namespace tivolen::testing
