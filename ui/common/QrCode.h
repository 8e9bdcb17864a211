#pragma once

#include <QImage>
#include <QString>

// A QR code of `text` (error correction M), black on white with a quiet zone of four modules,
// each module `scale` pixels. A null image when the program was built without libqrencode or
// the text does not fit.
QImage QrCodeImage(const QString& text, int scale = 6);
// Whether QrCodeImage can draw anything at all.
bool QrCodesAvailable();
