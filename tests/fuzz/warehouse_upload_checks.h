#pragma once
// Checks for the warehouse's upload handling: a multipart body of any shape, fed in pieces of
// any size, gives the same outcome and the same file bytes as fed whole; and whatever file
// comes out, PNG validation ends with an answer within its limits (no crash, no unbounded
// memory: the sanitizers and the limits see to that), and a preview only for a valid image.
// Shared by the libFuzzer entry warehouse_upload_fuzzer and the bounded test in tests/server.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "server/http/multipart.h"
#include "server/warehouse/png_check.h"

namespace tivolen::fuzz {

// A 2 x 2 truecolour PNG: mutations of it reach the decoder's inner steps.
inline const std::string& TinyPng() {
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
        "\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0"
        "\x00\x44\x60\xe2\x3f\x03\x00\x1d\xf0\x03\xfd\xdd\xdc\x96\x97\x00\x00\x00\x00\x49\x45\x4e\x44"
        "\xae\x42\x60\x82",
        74);
    return png;
}

inline std::string FuzzWarehouseUpload(FuzzInput& in) {
    const std::string boundary = in.Bool() ? "--------121309142530123" : "b" + std::to_string(in.Int(0, 999));
    const std::vector<std::string> tokens = {
        "--" + boundary,
        "\r\n",
        "--",
        "\r\n\r\n",
        "Content-Disposition: form-data; name=\"userfile\"; filename=\"a.png\"",
        "Content-Disposition: form-data; name=\"other\"",
        "Content-Type: image",
        TinyPng(),
        TinyPng().substr(0, 33),
        ";",
        "\"",
        " "};
    std::string body;
    if (in.Bool()) {
        // A well-formed form around a possibly damaged PNG.
        std::string png = TinyPng();
        for (int flips = in.Int(0, 3); flips > 0; --flips)
            png[static_cast<std::size_t>(in.Int(0, static_cast<int>(png.size()) - 1))] ^=
                static_cast<char>(in.Byte());
        if (in.Bool()) png.resize(static_cast<std::size_t>(in.Int(0, static_cast<int>(png.size()))));
        body = "--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"x.png\"\r\n"
               "Content-Type: image\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
               png + "\r\n--" + boundary + "--\r\n";
    } else {
        body = in.Text(24, tokens);
    }

    std::string whole;
    server::MultipartReader a(boundary, [&](std::string_view d) { whole.append(d); });
    a.feed(body);
    a.finish();

    std::string pieces;
    server::MultipartReader b(boundary, [&](std::string_view d) { pieces.append(d); });
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(in.Int(1, 64)), body.size() - at);
        b.feed(std::string_view(body).substr(at, n));
        at += n;
    }
    b.finish();
    if (a.state() != b.state()) return "form outcome depends on the split";
    if (a.sawFile() != b.sawFile() || a.fileName() != b.fileName()) return "file part depends on the split";
    if (a.state() == server::MultipartReader::State::Done && whole != pieces)
        return "file bytes depend on the split";
    if (a.fileBytes() != whole.size()) return "file byte count wrong";

    server::PngLimits limits;
    limits.maxPixels = 1 << 16;
    limits.maxChunkBytes = 1 << 16;
    limits.maxChunkCache = 1 << 18;
    const server::PngCheck check = server::CheckPngBytes(whole, limits, true);
    // Uploads are checked without decoding pixels: that check may refuse more (image data
    // longer than the image, a cut IEND, a broken compressed text), never less than the
    // preview's decode.
    const server::PngCheck quick = server::CheckPngBytes(whole, limits, false);
    if (quick.outcome == server::PngCheck::Outcome::Valid &&
        check.outcome != server::PngCheck::Outcome::Valid)
        return "the upload check passed what a full decode refuses";
    if (check.outcome == server::PngCheck::Outcome::Valid) {
        if (static_cast<std::uint64_t>(check.width) * check.height > limits.maxPixels)
            return "accepted too many pixels";
        const server::PngCheck preview = server::CheckPngBytes(check.preview, limits, false);
        if (preview.outcome != server::PngCheck::Outcome::Valid)
            return "preview of a valid image is not a valid PNG";
        if (preview.width > server::kPreviewMaxWidth || preview.height > preview.width)
            return "preview too large";
    } else if (!check.preview.empty()) {
        return "preview for a rejected image";
    }
    return {};
}

}  // namespace tivolen::fuzz
