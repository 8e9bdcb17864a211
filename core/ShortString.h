#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>

// A length byte followed by N character bytes, laid out exactly as in the register
// and recipient files. Only the first Length bytes count.
template <int N>
struct TShortString {
    static_assert(N > 0 && N < 256);
    static constexpr int Capacity = N;

    quint8 Length = 0;
    char Chars[N] = {};

    QByteArray Bytes() const { return QByteArray(Chars, Length <= N ? Length : N); }
    QString Text() const { return QString::fromUtf8(Bytes()); }

    // Keeps at most N bytes; a UTF-8 character that would not fit whole is left out.
    void Assign(const QString& text) { AssignBytes(text.toUtf8()); }
    void AssignBytes(const QByteArray& bytes) {
        int length = CutLength(bytes, N);
        std::memset(Chars, 0, sizeof(Chars));
        std::memcpy(Chars, bytes.constData(), static_cast<size_t>(length));
        Length = static_cast<quint8>(length);
    }

    // Clamps an impossible length byte and zeroes the bytes behind the text,
    // so that a record read from a file is written back clean.
    void Normalize() {
        if (Length > N)
            Length = N;
        std::memset(Chars + Length, 0, sizeof(Chars) - Length);
    }

    // Largest prefix of at most `capacity` bytes that does not end inside a UTF-8 sequence.
    // Bytes that are not UTF-8 are simply cut at the capacity.
    static int CutLength(const QByteArray& bytes, int capacity) {
        const int length = static_cast<int>(bytes.size());
        if (length <= capacity)
            return length;
        auto isContinuation = [&](int i) { return (static_cast<quint8>(bytes[i]) & 0xC0) == 0x80; };
        int cut = capacity;  // bytes[cut] is the first byte left out
        for (int steps = 0; steps < 3 && cut > 0 && isContinuation(cut); ++steps)
            --cut;
        return isContinuation(cut) ? capacity : cut;
    }
};
