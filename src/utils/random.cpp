#include "utils/random.h"

#include <QRandomGenerator>

namespace tabulon {

QString RandomId::generate()
{
    // One generator for the whole process: engines made per call and seeded from the clock would
    // repeat identifiers made within one tick, and these identifiers are keys and file names.
    static QRandomGenerator generator = QRandomGenerator::securelySeeded();
    return getRandomString(generator);
}

QString RandomId::getRandomString(QRandomGenerator &generator)
{
    constexpr int alphabetSize = int(sizeof(kAlphabet)) - 1;
    QString id;
    id.reserve(kLength);
    for (int i = 0; i < kLength; ++i)
        id.append(QLatin1Char(kAlphabet[generator.bounded(alphabetSize)]));
    return id;
}

} // namespace tabulon
