#pragma once

#include "core/ShortString.h"

#include <QString>

#include <cstddef>
#include <type_traits>

// One report of a module. The record is its own stored image: 272 bytes, little-endian,
// with the field offsets of the register file, so a report is copied, written and read
// as one block of bytes.
struct TGetData {
    TShortString<30> ReqIP;       // remote address of the request
    TShortString<30> URL;         // requested path, for example "/"
    TShortString<30> ReqCommand;  // request method, "GET"
    TShortString<30> StatusText;  // " Info", " System", " Message" or " -unknown-"
    quint8 Filler1[4] = {};
    double VDD = 0;  // volts; -1 when the module sent no number
    TShortString<100> Message;
    quint8 Filler2[3] = {};
    double Received = 0;  // days since 30.12.1899, local time
    qint32 Status = 0;
    qint32 WIFIQuality = 0;
    qint32 Aktiv = 0;   // flag: open, not yet dealt with
    qint32 Hidden = 0;  // flag: left out of the report lists
    quint8 Reserved[8] = {};

    bool IsAktiv() const { return Aktiv != 0; }
    bool IsHidden() const { return Hidden != 0; }
    void SetAktiv(bool value) { Aktiv = value ? -1 : 0; }
    void SetHidden(bool value) { Hidden = value ? -1 : 0; }
    // The operator's "change state": an open report becomes done (and hidden with
    // `autoHide`), a done report becomes open and shown again.
    void ToggleDone(bool autoHide);

    // Zeroes filler, reserved bytes and the unused tail of every text; clamps
    // impossible length bytes. Applied to every record read from a file.
    void Normalize();
};

static_assert(std::is_trivially_copyable_v<TGetData>);
static_assert(std::is_standard_layout_v<TGetData>);
static_assert(sizeof(TGetData) == 272);
static_assert(offsetof(TGetData, URL) == 31);
static_assert(offsetof(TGetData, ReqCommand) == 62);
static_assert(offsetof(TGetData, StatusText) == 93);
static_assert(offsetof(TGetData, VDD) == 128);
static_assert(offsetof(TGetData, Message) == 136);
static_assert(offsetof(TGetData, Received) == 240);
static_assert(offsetof(TGetData, Status) == 248);
static_assert(offsetof(TGetData, WIFIQuality) == 252);
static_assert(offsetof(TGetData, Aktiv) == 256);
static_assert(offsetof(TGetData, Hidden) == 260);
static_assert(offsetof(TGetData, Reserved) == 264);

// The text stored in a report for a status code: " Info", " System", " Message", " -unknown-".
QString StatusTextForStatus(qint32 status);
