/*
 * Decodes JPEG bytes held in memory into RGB888 QImages through libjpeg, and loads the built-in
 * photograph. `DecodeJpeg` rejects null or empty input. `decodeInto` does the libjpeg work, and
 * any library error jumps back to it through the error manager with a formatted reason.
 * `EnsurePictures` registers the resource pictures once, before `BoardPhotograph` reads its file.
 */
#include "ui/jpeg_image.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// The pictures live in a static library, whose resources are registered by hand.
static void initPictures() { Q_INIT_RESOURCE(pictures); }

namespace telvir::app {

void EnsurePictures() {
    // A function-local static is initialised once, so the resources are registered on the first
    // call only.
    static const bool done = (initPictures(), true);
    (void)done;
}

namespace {

// libjpeg's default error handler ends the process; this one jumps back into DecodeJpeg.
struct ErrorManager {
    // `pub` must be the first member, because `onJpegError` casts libjpeg's error pointer back to
    // the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are ignored, so decoding goes on.
extern "C" void onJpegWarning(j_common_ptr, int) {}

// Kept apart from DecodeJpeg so that no object with a destructor lives across setjmp.
bool decodeInto(const unsigned char* data, std::size_t size, QImage& out, ErrorManager& err) {
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    err.pub.emit_message = onJpegWarning;
    err.message[0] = '\0';
    // `setjmp` returns 0 on the first pass and nonzero after `onJpegError` jumps back; `cinfo` is
    // then destroyed and the message already holds the reason.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Exactly 3 components are required, matching the 3 bytes per pixel of `Format_RGB888`, and
    // each side must be between 1 and 16384.
    if (cinfo.output_components != 3 || cinfo.output_width == 0 || cinfo.output_height == 0 ||
        cinfo.output_width > 16384 || cinfo.output_height > 16384) {
        std::snprintf(err.message, sizeof err.message, "unsupported JPEG layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                 QImage::Format_RGB888);
    if (out.isNull()) {
        std::snprintf(err.message, sizeof err.message, "out of memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each decoded row goes straight into the image's scanline; libjpeg writes width*3 bytes,
        // leaving any row padding untouched.
        JSAMPROW row = out.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

QImage DecodeJpeg(const unsigned char* data, std::size_t size, QString* error) {
    // Null or empty input never reaches libjpeg.
    if (data == nullptr || size == 0) {
        if (error) *error = QStringLiteral("empty JPEG data");
        return {};
    }
    QImage image;
    ErrorManager err;
    if (!decodeInto(data, size, image, err)) {
        if (error) *error = QString::fromLocal8Bit(err.message);
        return {};
    }
    return image;
}

QImage BoardPhotograph() {
    EnsurePictures();
    QFile file(QStringLiteral(":/pictures/photo.jpg"));
    // A resource that cannot be opened gives a null image with no reason.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return DecodeJpeg(reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
}

} // namespace telvir::app
