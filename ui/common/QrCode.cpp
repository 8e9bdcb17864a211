#include "ui/common/QrCode.h"

#ifdef LARKWIRE_HAVE_QRENCODE
#include <qrencode.h>
#endif

#include <QPainter>

#include <memory>

bool QrCodesAvailable() {
#ifdef LARKWIRE_HAVE_QRENCODE
    return true;
#else
    return false;
#endif
}

QImage QrCodeImage(const QString& text, int scale) {
#ifdef LARKWIRE_HAVE_QRENCODE
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    constexpr int kQuietZone = 4;
    const int modules = code->width + 2 * kQuietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            // The lowest bit of each byte says whether the module is dark.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + kQuietZone) * scale, (y + kQuietZone) * scale, scale, scale,
                                 Qt::black);
    return image;
#else
    Q_UNUSED(text);
    Q_UNUSED(scale);
    return {};
#endif
}
