/*
 * Builds an identifier character by character from the system's random generator.
 */
#include "core/RandomID.h"

#include <QRandomGenerator>

QString MakeRandomID() {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr int kLength = 32;
    // Leaves out the terminating zero: 62 choices, so the index runs from 0 to 61.
    constexpr quint32 kChoices = sizeof(kAlphabet) - 1;
    QString id;
    id.reserve(kLength);
    QRandomGenerator* random = QRandomGenerator::system();
    while (id.size() < kLength)
        id += QLatin1Char(kAlphabet[random->bounded(kChoices)]);
    return id;
}
