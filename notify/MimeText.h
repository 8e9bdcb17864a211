#pragma once

#include <QByteArray>
#include <QString>

// Building blocks of an outgoing RFC 5322 message. Header values never carry CR, LF or
// other control characters: several of them (device names, message texts) come from the
// network, and a line break there would let a sender add headers or recipients.

// Every control character (C0, DEL, C1) becomes a blank.
QString CleanHeaderText(const QString& text);

// "Name: value" for unstructured text such as the subject: plain when the value is short
// printable ASCII, otherwise UTF-8 encoded words (RFC 2047) folded onto continuation
// lines. No final line break.
QByteArray EncodeUnstructuredHeader(const QByteArray& name, const QString& value);

// A display name as a phrase: a quoted string for printable ASCII, otherwise encoded words.
QByteArray EncodeDisplayName(const QString& name);

// An address that can stand in a header and in the envelope as it is: something@something
// in printable ASCII, without blanks or the characters that delimit addresses.
bool IsUsableMailAddress(const QString& address);

// The body as quoted-printable with CRLF line breaks. Line breaks of the input may be LF,
// CR LF or CR. A body without a final line break ends in a soft line break, so that the
// line break the transfer adds before its end mark does not become part of the text.
QByteArray EncodeQuotedPrintable(const QByteArray& text);
