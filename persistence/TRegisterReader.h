#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Reads the little-endian fields of a register file from a random-access device. Small
// fields come through a buffer of its own; large blocks go straight into the caller's
// memory. The first failure sticks: every later read fails, and ErrorText() says why.
class TRegisterReader {
public:
    // `device` must be open for reading and not sequential, so that the bytes left can be
    // known before anything is allocated for a count read from the file.
    explicit TRegisterReader(QIODevice& device);
    TRegisterReader(const TRegisterReader&) = delete;
    TRegisterReader& operator=(const TRegisterReader&) = delete;

    bool ReadUInt16(quint16& value);
    bool ReadInt32(qint32& value);
    bool ReadDouble(double& value);
    bool ReadBytes(void* target, qint64 size);

    // Bytes between the read position and the end of the device.
    qint64 Remaining() const { return m_remaining; }

    // Marks the stream as failed with a German reason, for checks made by the caller
    // (a count the bytes left cannot hold).
    void Fail(const QString& reason);
    bool Failed() const { return m_failed; }
    QString ErrorText() const { return m_error; }

private:
    bool Take(void* target, qint64 size);
    bool Refill();

    QIODevice& m_device;
    QByteArray m_buffer;
    qint64 m_bufferPos = 0;
    qint64 m_bufferEnd = 0;
    qint64 m_remaining = 0;
    bool m_failed = false;
    QString m_error;
};
