#pragma once
// Reads image files back with the system's own decoders (WIC), independent of our writers.
#include <windows.h>
#include <wincodec.h>

#include <cstring>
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

// The first frame of a decoder, converted to 8-bit colours.
inline Decoded DecodeFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder) {
    Decoded out;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    if (SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0, WICBitmapPaletteTypeCustom))) {
        converter->GetSize(&out.width, &out.height);
        std::vector<BYTE> bgra(static_cast<std::size_t>(out.width) * out.height * 4);
        if (SUCCEEDED(
                converter->CopyPixels(nullptr, out.width * 4, static_cast<UINT>(bgra.size()), bgra.data()))) {
            for (std::size_t i = 0; i < bgra.size(); i += 4)
                out.pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i]});
        }
    }
    if (converter) converter->Release();
    if (frame) frame->Release();
    return out;
}

// COM must be initialised on the calling thread.
inline Decoded DecodeWithWic(const std::filesystem::path& path) {
    Decoded out;
    IWICImagingFactory* factory = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&factory))))
        return out;
    IWICBitmapDecoder* decoder = nullptr;
    if (SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)))
        out = DecodeFrame(factory, decoder);
    if (decoder) decoder->Release();
    factory->Release();
    return out;
}

// The same for a file's bytes held in memory (a clipboard's "PNG", for one).
inline Decoded DecodeWithWic(const void* bytes, std::size_t size) {
    Decoded out;
    IWICImagingFactory* factory = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&factory))))
        return out;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    if (SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)),
                                               static_cast<DWORD>(size))) &&
        SUCCEEDED(
            factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
        out = DecodeFrame(factory, decoder);
    if (decoder) decoder->Release();
    if (stream) stream->Release();
    factory->Release();
    return out;
}

// A CF_DIBV5 block as the clipboard holds it: header, optional masks after a smaller header,
// 32-bit pixels with red, green and blue in the masks' places, rows in the height's order.
// Only the uncompressed 32-bit layouts clipboard writers use are read; anything else gives an
// empty result.
inline Decoded DecodeDibV5(const void* block, std::size_t size) {
    Decoded out;
    if (size < sizeof(BITMAPV5HEADER)) return out;
    BITMAPV5HEADER h{};
    std::memcpy(&h, block, sizeof h);
    if (h.bV5Size < sizeof h || h.bV5BitCount != 32 ||
        (h.bV5Compression != BI_BITFIELDS && h.bV5Compression != BI_RGB))
        return out;
    const DWORD red = h.bV5Compression == BI_RGB ? 0x00FF0000 : h.bV5RedMask;
    const DWORD green = h.bV5Compression == BI_RGB ? 0x0000FF00 : h.bV5GreenMask;
    const DWORD blue = h.bV5Compression == BI_RGB ? 0x000000FF : h.bV5BlueMask;
    auto channel = [](DWORD pixel, DWORD mask) {
        if (!mask) return BYTE{0};
        unsigned shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        return static_cast<BYTE>((pixel & mask) >> shift);
    };
    const bool bottomUp = h.bV5Height > 0;
    out.width = static_cast<unsigned>(h.bV5Width);
    out.height = static_cast<unsigned>(bottomUp ? h.bV5Height : -h.bV5Height);
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    const auto* pixels = static_cast<const BYTE*>(block) + h.bV5Size;
    if (size < h.bV5Size + stride * out.height) return Decoded{};
    for (unsigned y = 0; y < out.height; ++y) {
        const BYTE* row = pixels + stride * (bottomUp ? out.height - 1 - y : y);
        for (unsigned x = 0; x < out.width; ++x) {
            DWORD p = 0;
            std::memcpy(&p, row + 4 * x, 4);
            out.pixels.push_back({channel(p, red), channel(p, green), channel(p, blue)});
        }
    }
    return out;
}

}  // namespace tivolen::testing
