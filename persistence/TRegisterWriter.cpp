/*
 * Collects little-endian values in a fixed buffer and passes them to the device in order. Small
 * values go through Put, which flushes when the next one would not fit; big blocks flush first and
 * then bypass the buffer. No destructor writes the rest, so the caller must end with Flush and
 * check its result.
 */
#include "persistence/TRegisterWriter.h"

#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace {
constexpr qint64 BufferSize = 256 * 1024;
}  // namespace

TRegisterWriter::TRegisterWriter(QIODevice& device)
    : m_device(device), m_buffer(static_cast<size_t>(BufferSize)) {}

void TRegisterWriter::WriteUInt16(quint16 value) {
    uchar bytes[2];
    qToLittleEndian(value, bytes);
    Put(bytes, sizeof(bytes));
}

void TRegisterWriter::WriteInt32(qint32 value) {
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    Put(bytes, sizeof(bytes));
}

void TRegisterWriter::WriteDouble(double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    uchar bytes[8];
    qToLittleEndian(bits, bytes);
    Put(bytes, sizeof(bytes));
}

void TRegisterWriter::WriteBytes(const void* data, qint64 size) {
    // The buffer must be flushed before the direct write, or the block would overtake fields
    // written earlier.
    if (size >= BufferSize) {
        // Large blocks (a device's reports) skip the copy into the buffer.
        if (Flush())
            WriteToDevice(static_cast<const char*>(data), size);
        return;
    }
    Put(data, size);
}

void TRegisterWriter::Fail(const QString& reason) {
    if (m_failed)
        return;
    m_failed = true;
    m_error = reason;
}

bool TRegisterWriter::Flush() {
    if (!m_failed && m_used > 0) {
        WriteToDevice(m_buffer.data(), m_used);
        m_used = 0;
    }
    return !m_failed;
}

void TRegisterWriter::Put(const void* data, qint64 size) {
    if (m_failed || size <= 0)
        return;
    // A field is never split. With 262140 of 262144 bytes used, an 8-byte double triggers a flush
    // and then starts at offset 0. WriteBytes keeps larger blocks away, so the field fits
    // afterwards.
    if (m_used + size > BufferSize && !Flush())
        return;
    std::memcpy(m_buffer.data() + m_used, data, static_cast<size_t>(size));
    m_used += size;
}

bool TRegisterWriter::WriteToDevice(const char* data, qint64 size) {
    while (size > 0 && !m_failed) {
        // The device may accept fewer bytes than offered, so the loop continues with the rest; 0
        // counts as failure, as it would otherwise loop forever.
        const qint64 written = m_device.write(data, size);
        if (written <= 0) {
            Fail(m_device.errorString());
            return false;
        }
        data += written;
        size -= written;
    }
    return !m_failed;
}
