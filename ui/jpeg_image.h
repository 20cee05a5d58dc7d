#pragma once
// JPEG decoding with libjpeg itself (the IJG API), independent of Qt's image plugins.
#include <QImage>
#include <QString>

#include <cstddef>

namespace telvir::app {

// Decodes a baseline or progressive JPEG held in memory into an RGB image. On damaged or
// unsupported data returns a null image and, when `error` is given, libjpeg's reason.
QImage DecodeJpeg(const unsigned char* data, std::size_t size, QString* error = nullptr);

// Registers the built-in pictures (the window forms and the photograph use them).
void EnsurePictures();

// The photograph of the connection question, built into the program.
QImage BoardPhotograph();

} // namespace telvir::app
