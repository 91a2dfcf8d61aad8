#include "core/output/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "core/error.h"

namespace tivolen::output {
namespace {

using image::PixelBuffer;

// libjpeg reports fatal errors through error_exit and expects it not to return. We jump back
// to the frame that started the compression instead of throwing: an exception would have to
// unwind through libjpeg's C frames. Therefore nothing with a destructor lives between the
// setjmp and the libjpeg calls, and all memory the compression uses is owned one frame up.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are of no use to the user; corrupt-data warnings can't arise
// when compressing.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// Growing memory for the compressed stream. Plain malloc/realloc: the callbacks run inside
// libjpeg and must report failure through libjpeg's own error path, not by throwing.
struct MallocBuffer {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    MallocBuffer() = default;
    MallocBuffer(const MallocBuffer&) = delete;
    MallocBuffer& operator=(const MallocBuffer&) = delete;
    ~MallocBuffer() { std::free(data); }
};

struct MemoryDestination {
    jpeg_destination_mgr pub;
    MallocBuffer* buffer;
    std::size_t initialSize;
    std::size_t used;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    MallocBuffer& b = *dest->buffer;
    if (b.capacity < dest->initialSize) {
        auto* p = static_cast<std::uint8_t*>(std::realloc(b.data, dest->initialSize));
        if (p == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
        b.data = p;
        b.capacity = dest->initialSize;
    }
    dest->pub.next_output_byte = b.data;
    dest->pub.free_in_buffer = b.capacity;
}

// Called when the whole buffer is full; doubling keeps the number of copies logarithmic.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    MallocBuffer& b = *dest->buffer;
    const std::size_t used = b.capacity;
    auto* p = static_cast<std::uint8_t*>(std::realloc(b.data, 2 * b.capacity));
    if (p == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    b.data = p;
    b.capacity *= 2;
    dest->pub.next_output_byte = b.data + used;
    dest->pub.free_in_buffer = b.capacity - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->used = dest->buffer->capacity - dest->pub.free_in_buffer;
}

// Runs the whole compression. Returns 0 and the stream's size in *size, or libjpeg's message
// code of the error that stopped it. rgbRow must hold 3 * width bytes.
int Compress(const PixelBuffer& image, int quality, J_DCT_METHOD dct, MallocBuffer& out, std::uint8_t* rgbRow,
             std::size_t* size) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    MemoryDestination dest;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&dest, 0, sizeof dest);

    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.code = 0;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return err.code;
    }
    jpeg_create_compress(&cinfo);

    // A first guess of a twelfth of the 24-bit size fits most screens at the usual qualities.
    dest.buffer = &out;
    dest.initialSize =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) / 4 + 4096;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = dct;

    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {rgbRow};
    for (int y = 0; y < image.height(); ++y) {
        image::RowToRgb(image, y, rgbRow);
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    *size = dest.used;
    jpeg_destroy_compress(&cinfo);
    return 0;
}

}  // namespace

void WriteJpeg(const PixelBuffer& image, int quality, io::ByteSink& sink) {
    detail::WriteJpeg(image, quality, sink, detail::JpegDct::kFloat);
}

namespace detail {

void WriteJpeg(const PixelBuffer& image, int quality, io::ByteSink& sink, JpegDct dct) {
    if (image.empty()) return;

    MallocBuffer out;
    const auto rgbRow = std::make_unique<std::uint8_t[]>(3 * static_cast<std::size_t>(image.width()));
    std::size_t size = 0;
    const int code =
        Compress(image, quality, dct == JpegDct::kFloat ? JDCT_FLOAT : JDCT_ISLOW, out, rgbRow.get(), &size);
    if (code != 0) {
        std::string message = "JPEG error #";
        message += std::to_string(code);
        throw Error(message);
    }
    // The compressor is gone by now; if the sink fails, only `out` remains and frees itself.
    sink.write(out.data, size);
}

}  // namespace detail
}  // namespace tivolen::output
