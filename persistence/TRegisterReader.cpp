/*
 * Turns a random-access device into a stream of typed little-endian values. The typed reads and
 * ReadBytes all go through Take, which checks the request against the bytes left, then serves it
 * from the buffer, directly from the device, or after a Refill. m_remaining counts bytes not yet
 * handed out, including those waiting in the buffer. Fail keeps the first reason, and Take refuses
 * to work from then on.
 */
#include "persistence/TRegisterReader.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {
constexpr qint64 BufferSize = 64 * 1024;
// Blocks larger than this bypass the buffer and are read straight into the target.
constexpr qint64 DirectReadThreshold = 16 * 1024;
}  // namespace

TRegisterReader::TRegisterReader(QIODevice& device) : m_device(device) {
    // On this path m_remaining stays 0, so a caller that sizes something by Remaining() sees
    // nothing left.
    if (!device.isOpen() || !device.isReadable() || device.isSequential()) {
        Fail(QStringLiteral("die Datei ist nicht lesbar"));
        return;
    }
    m_remaining = std::max<qint64>(0, device.size() - device.pos());
}

bool TRegisterReader::ReadUInt16(quint16& value) {
    uchar bytes[2];
    if (!Take(bytes, sizeof(bytes)))
        return false;
    value = qFromLittleEndian<quint16>(bytes);
    return true;
}

bool TRegisterReader::ReadInt32(qint32& value) {
    uchar bytes[4];
    if (!Take(bytes, sizeof(bytes)))
        return false;
    value = qFromLittleEndian<qint32>(bytes);
    return true;
}

bool TRegisterReader::ReadDouble(double& value) {
    uchar bytes[8];
    if (!Take(bytes, sizeof(bytes)))
        return false;
    // The bytes are assembled as an integer first, which makes the result independent of the
    // host's byte order: 00 00 00 00 00 00 F0 3F becomes 0x3FF0000000000000, which is 1.0.
    const quint64 bits = qFromLittleEndian<quint64>(bytes);
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

bool TRegisterReader::ReadBytes(void* target, qint64 size) {
    return Take(target, size);
}

void TRegisterReader::Fail(const QString& reason) {
    if (m_failed)
        return;
    m_failed = true;
    m_error = reason;
}

bool TRegisterReader::Take(void* target, qint64 size) {
    if (m_failed)
        return false;
    // Checked before any byte is copied, so a negative or oversized length from a damaged file
    // never reaches memcpy. A size of 0 passes and succeeds without touching the target.
    if (size < 0 || size > m_remaining) {
        Fail(QStringLiteral("die Datei endet vorzeitig"));
        return false;
    }
    char* out = static_cast<char*>(target);
    while (size > 0) {
        // Buffered bytes go out first to keep the order. With 4 KB buffered and 20 KB wanted, 4 KB
        // are copied and the other 16 KB just reach the threshold and are read directly.
        if (m_bufferPos < m_bufferEnd) {
            const qint64 chunk = std::min(size, m_bufferEnd - m_bufferPos);
            std::memcpy(out, m_buffer.constData() + m_bufferPos, static_cast<size_t>(chunk));
            m_bufferPos += chunk;
            m_remaining -= chunk;
            out += chunk;
            size -= chunk;
        } else if (size >= DirectReadThreshold) {
            const qint64 got = m_device.read(out, size);
            if (got <= 0) {
                Fail(got < 0 ? m_device.errorString()
                             : QStringLiteral("die Datei endet vorzeitig"));
                return false;
            }
            m_remaining -= got;
            out += got;
            size -= got;
        } else if (!Refill()) {
            return false;
        }
    }
    return true;
}

bool TRegisterReader::Refill() {
    if (m_buffer.size() != BufferSize)
        m_buffer.resize(BufferSize);
    // Called with an empty buffer, so overwriting it loses nothing and m_remaining equals what the
    // device still holds.
    const qint64 got = m_device.read(m_buffer.data(), std::min(BufferSize, m_remaining));
    if (got <= 0) {
        // The device is shorter than it claimed (truncated while being read) or failed.
        Fail(got < 0 ? m_device.errorString() : QStringLiteral("die Datei endet vorzeitig"));
        return false;
    }
    m_bufferPos = 0;
    m_bufferEnd = got;
    return true;
}
