#pragma once

// Random identifiers: new primary keys, keys of rows whose key cell holds "?", and the names of
// files waiting for upload.

#include <QString>

class QRandomGenerator;

namespace tabulon {

class RandomId {
public:
    RandomId() = delete;

    static constexpr int kLength = 6;
    // Letters in pairs of upper and lower case, the digits 1 to 9 and 0, then "_": 63 characters.
    static constexpr const char kAlphabet[] = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890_";

    // A new identifier of 6 characters drawn uniformly from the alphabet, from one process-wide
    // general-purpose generator seeded once from the system's entropy source. For the event-loop
    // thread only (the generator is not shared across threads).
    static QString generate();
    // An identifier drawn with the given generator.
    static QString getRandomString(QRandomGenerator &generator);
};

} // namespace tabulon
